// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS view of the Linux file system: drive letters mapped onto folders, a
// current directory per drive, backslash paths, names matched without regard to
// case, and code-page-437 names stored as UTF-8 look-alikes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.hpp"

namespace ulvex::platform {

namespace fs = std::filesystem;

class DosFs {
public:
    // What the folder names are checked against: the wall clock that tells a
    // recent change of a folder from an old one, whether the kernel's reports
    // of changes are used, and a word each time a folder is read in full. The
    // program runs on the system's own; tests bring theirs.
    class Host {
    public:
        virtual ~Host() = default;
        virtual struct timespec now() const;  // CLOCK_REALTIME
        virtual bool change_reports() const { return true; }
        virtual void folder_read(const fs::path& /*dir*/) const {}
    };

    // start_dir: the folder the program starts in (a Linux path). Drive letters
    // come from the environment (ULVEX_DRIVE_C=/some/folder, ...). Without a
    // setting, C: holds the start directory as C:\WINPACK, whatever its Linux
    // name: the root C:\ holds nothing else and cannot itself be reached, and
    // ".." never leads above C:\WINPACK. The same holds for the first free
    // letter when C: is mapped elsewhere and no mapped drive holds the start
    // directory. The current drive is a mapped one that holds the start
    // directory (the deepest), else the one holding it as \WINPACK; its current
    // directory is the start directory. `host`, when given, outlives the DosFs.
    explicit DosFs(const fs::path& start_dir, std::function<const char*(const char*)> getenv_fn = nullptr,
                   const Host* host = nullptr);

    // The current drive letter (upper case) and its current directory, in DOS
    // form ("C:\WINPACK") and as a Linux path.
    char current_drive() const;
    Text current_dos_path() const;
    fs::path current_dir() const;

    struct Resolved {
        char drive;           // the drive letter
        fs::path linux_path;  // the existing entry found without regard to
                              // case, or where a new one would be created
        bool exists;          // whether linux_path exists
        Text dos_path;        // full DOS path, upper case ("C:\WINPACK\UPLOAD")
    };
    // Resolves a DOS name (error 64 for an invalid name or a wildcard, 68 for a
    // drive without a folder, 76 for a missing directory on the way). The
    // directories of the path must exist; the last component need not.
    Resolved resolve(const Text& name) const;

    // Files matching a pattern with wildcards (* and ?) in its last component:
    // the directory is resolved as above; returns the matching entries of it
    // (files only unless with_dirs), sorted by name.
    struct Match {
        fs::path linux_path;
        Text name;  // the DOS name (code page 437) of the entry
    };
    std::vector<Match> match(const Text& pattern, bool with_dirs = false) const;
    // Resolves the directory part of a pattern: the directory and the last component.
    std::pair<Resolved, Text> resolve_pattern(const Text& pattern) const;

    // The current directory of the path's drive becomes the path (76 when it is
    // missing or not a folder, 75 when access is refused). Relative to the
    // current directory of that drive.
    void change_directory(const Text& path);

    // The Linux folder of a drive, if it exists.
    std::optional<fs::path> drive_root(char drive) const;

    // DOS name of a Linux file name (UTF-8 look-alikes back to code page 437);
    // names that code page 437 cannot show come back with '?' in their place.
    static Text dos_name(const fs::path& entry);
    // Linux file name for a DOS name component (code page 437 to UTF-8).
    static std::string linux_name(const Text& component);

    // Names are compared by their folded form: the one place where letter case
    // is taken out of a DOS name.
    static char fold_char(char c);
    static Text fold_name(const Text& name);
    // Whether no other byte string folds to the same name (no byte with a
    // letter case in it):
    // such a name is looked up directly, without reading its folder.
    static bool has_one_spelling(const Text& name);
    // Whether a pattern matches its own spellings only: a name without
    // wildcards, with an extension.
    static bool names_one_name(const Text& pattern);

    // Folders are read once and their names kept, whatever changes them:
    // this program, the programs it runs, or anyone else. On a local file
    // system the kernel reports every change to a kept folder (inotify), and
    // the names follow the reports. Elsewhere (network file systems, no
    // inotify) the names are checked against the folder's stamp (modification
    // and change time, size, links, inode) before each call uses them; a
    // listing taken while that stamp is still recent (a change within the same
    // tick of the file system's clock could leave the stamp as it is) holds
    // for the call it was taken for only.

    // The entries of the Linux folder `dir` (files and folders alike) whose DOS
    // names match a pattern with wildcards, in sorted order; empty when the
    // folder cannot be read.
    std::vector<Match> entries_in(const fs::path& dir, const Text& pattern) const;
    // For each of `names`, the Linux names in `dir` (any Linux folder, on a
    // drive or not) whose DOS names equal it without regard to case, in sorted
    // order (none when the folder cannot be read); the folder is read at most
    // once for all of them.
    std::vector<std::vector<std::string>> spellings(const fs::path& dir,
                                                    const std::vector<Text>& names) const;

    // DOS wildcard matching of one name (8.3 style: * ends at the dot; "*.*"
    // matches every name; without regard to case).
    static bool wildcard_match(std::string_view pattern, std::string_view name);
    // The new name of `name` under a ren target pattern ("*.txt", "upload.$$$").
    static Text rename_target(const Text& target_pattern, const Text& name);

private:
    // A DOS name taken apart: its drive, whether it starts at the drive root,
    // and its components (empty ones dropped, trailing spaces removed).
    struct Parsed {
        char drive;
        bool absolute;
        std::vector<Text> parts;
        bool folder;  // the name ends with a separator, ".", or ".." (or is a bare drive)
    };
    Parsed parse(const Text& name, bool wildcards_in_last) const;
    // The Linux names below the drive root of the folder reached by the
    // directory components parts[0..count) (76 when one is missing).
    std::vector<std::string> walk(const Parsed& p, std::size_t count) const;
    fs::path join(char drive, const std::vector<std::string>& names) const;
    Text dos_path_of(char drive, const std::vector<std::string>& names) const;
    std::vector<std::string> names_below_root(char drive, const fs::path& dir) const;
    fs::path cwd_of(char drive) const;
    fs::path root_or_raise(char drive) const;

    // The entries of the folder `dir` that `wanted` (a pattern) matches:
    // files only unless with_dirs, sorted by name.
    std::vector<Match> matches_in(const fs::path& dir, const Text& wanted, bool with_dirs) const;
    // The DOS name of a Linux file name.
    static Text dos_name_of(std::string_view name);
    // The entry of `dir` named `component` without regard to case.
    std::optional<std::string> find_entry(const fs::path& dir, const Text& component) const;
    // Whether the entry `name` of `dir` is a folder (links followed).
    bool is_folder_entry(const fs::path& dir, const std::string& name) const;
    // Whether a drive's folder is there.
    bool root_there(char drive, const fs::path& root) const;

    // The kept names of the folders (dos_fs_cache.cpp).
    class Cache;
    struct CacheEnd {
        void operator()(Cache* cache) const;
    };
    static std::unique_ptr<Cache, CacheEnd> make_cache(const Host& host);
    // One call of DosFs: the look-ups made while it lives share one view of
    // each folder, listed at most once. Nested views count as one.
    class View {
    public:
        explicit View(const DosFs& fs);
        ~View();
        View(const View&) = delete;
        View& operator=(const View&) = delete;

    private:
        Cache& cache_;
    };
    std::unique_ptr<Cache, CacheEnd> cache_;

    std::map<char, fs::path> drives_;
    std::map<char, fs::path> cwd_;  // per drive, a Linux path below the drive root
    char current_ = 'C';
    char mounted_ = '\0';  // the drive whose root folder is the start directory, seen as \WINPACK
};

}  // namespace ulvex::platform
