// Keeps files of the operator's out of the reach of a wildcard command: the
// files that match a pattern now, and are still unchanged later, are set aside
// under hidden names while the command runs, and put back afterwards.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"

namespace ulvex::services {

class FileGuard {
public:
    // Remembers the files that match the pattern in the current directory.
    FileGuard(const platform::DosFs& fs, const Text& pattern);
    ~FileGuard();
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    // Sets aside the remembered files that nobody has replaced or changed since.
    void set_aside();
    // Puts them back under their names (a name taken meanwhile keeps the file
    // under its hidden name: nothing is overwritten).
    void restore();

private:
    struct Entry {
        std::filesystem::path path;
        std::filesystem::path hidden;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        bool aside = false;
    };
    std::vector<Entry> entries_;
};

}  // namespace ulvex::services
