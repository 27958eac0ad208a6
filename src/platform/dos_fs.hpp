// The DOS view of the Linux file system: drive letters mapped onto folders, a
// current directory per drive, backslash paths, names matched without regard to
// case, and code-page-437 names stored as UTF-8 look-alikes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_error.hpp"

namespace ulvex::platform {

namespace fs = std::filesystem;

class DosFs {
public:
    // start_dir: the folder the program starts in (a Linux path). Drive letters
    // come from the environment (ULVEX_DRIVE_C=/some/folder, ...). Without a
    // setting, C: holds the start directory as C:\WINPACK, whatever its Linux
    // name: the root C:\ holds nothing else and cannot itself be reached, and
    // ".." never leads above C:\WINPACK. The same holds for the first free
    // letter when C: is mapped elsewhere and no mapped drive holds the start
    // directory. The current drive is a mapped one that holds the start
    // directory (the deepest), else the one holding it as \WINPACK; its current
    // directory is the start directory.
    explicit DosFs(const fs::path& start_dir, std::function<const char*(const char*)> getenv_fn = nullptr);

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

    // DOS wildcard matching of one name (8.3 style: * ends at the dot; "*.*"
    // matches every name; without regard to case).
    static bool wildcard_match(const Text& pattern, const Text& name);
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

    std::map<char, fs::path> drives_;
    std::map<char, fs::path> cwd_;  // per drive, a Linux path below the drive root
    char current_ = 'C';
    char mounted_ = '\0';  // the drive whose root folder is the start directory, seen as \WINPACK
};

}  // namespace ulvex::platform
