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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/run_error.hpp"
#include "platform/toolkit/fd.hpp"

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

    // The names of every folder looked at are kept, keyed by their folded DOS
    // names. On a local file system the kernel reports every change to a kept
    // folder (inotify); changes this program noted as its own leave the names
    // in place, any other change sends the folder to be read again. Elsewhere
    // (network file systems, no inotify) the names are checked against the
    // folder's stamp (modification and change time, size, links, inode) before
    // they are used; a listing taken while that stamp is still recent (a change
    // within the same tick of the file system's clock could leave the stamp as
    // it is) is trusted only for the command it was taken for.
    //
    // A command: every look-up made while a Command lives shares one view of
    // each folder, listed at most once. Without one, each call is its own
    // command. Nested Commands count as one.
    class Command {
    public:
        explicit Command(const DosFs& fs);
        ~Command();
        Command(const Command&) = delete;
        Command& operator=(const Command&) = delete;

    private:
        const DosFs& fs_;
    };
    // Changes this program made itself keep the kept names right: an entry
    // created (`regular_file`: a file this program just made, no need to look),
    // removed, or renamed (a Linux path each). Call right after the change,
    // within the Command that looked the names up.
    void note_created(const fs::path& entry, bool regular_file = false) const;
    void note_removed(const fs::path& entry) const;
    void note_renamed(const fs::path& from, const fs::path& to) const;
    // Something else may have changed the folders (a program ran): nothing
    // seen so far counts as checked.
    void note_outside_changes() const;
    // The entries of the Linux folder `dir` (files and folders alike) whose DOS
    // names match a pattern with wildcards, from its kept names, in sorted
    // order; empty when the folder cannot be read.
    std::vector<Match> entries_in(const fs::path& dir, const Text& pattern) const;
    // The entries of `dir` whose Linux names begin with `prefix`, in sorted
    // order (from the kept names; empty when the folder cannot be read).
    std::vector<fs::path> entries_starting(const fs::path& dir, std::string_view prefix) const;
    // The Linux names in `dir` whose DOS names equal `name` without regard to
    // case, in sorted order (from the kept names; empty when the folder cannot
    // be read).
    std::vector<std::string> spellings(const fs::path& dir, const Text& name) const;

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

    // The kept names of one folder.
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        off_t size = 0;
        nlink_t nlink = 0;
        bool operator==(const Stamp& o) const;
    };
    // One kept name: views of the folder's kept bytes, good until the next
    // name is added.
    struct Entry {
        std::string_view linux_name;
        std::string_view dos_name;
        std::string_view folded;  // the DOS name folded, as names are compared
        unsigned char type;       // DT_REG, DT_DIR, ... (DT_LNK and DT_UNKNOWN: look)
    };
    // The names of one folder, their bytes one after the other as they were
    // listed or came, with an open table from their folded names to them. A
    // removed name stays in its place, marked gone, until the folder is read
    // afresh: a folder of thousands of names costs little more than its
    // listing.
    class Names {
    public:
        // A name that appeared (`listed`: one read from the folder, not yet
        // kept), or a new kind for one already kept.
        void add(std::string_view linux_name, unsigned char type, bool listed = false);
        void remove(std::string_view linux_name);
        // Room for about this many names (before the first is added).
        void expect_about(std::size_t count);
        std::optional<Entry> find(std::string_view linux_name) const;
        // The Linux names whose DOS names fold to `folded`, in sorted order.
        std::vector<std::string> spellings(std::string_view folded) const;
        // The first of them.
        std::optional<std::string> first_spelling(std::string_view folded) const;
        // Calls f(entry) for every name kept, in no order.
        template <class F>
        void each(F&& f) const {
            for (std::size_t i = 0; i < places_.size(); ++i)
                if (!places_[i].gone) f(entry(i));
        }
        std::size_t size() const { return places_.size() - dropped_; }
        // Names removed since the listing, whose places are not used again.
        std::size_t dropped() const { return dropped_; }

    private:
        // Where a name's bytes are: the Linux name, then its DOS name unless
        // that is the same, then the folded DOS name.
        struct Place {
            std::uint32_t at;
            std::uint16_t linux_size;
            std::uint16_t dos_size;
            unsigned char type;
            bool same;  // the DOS name is the Linux name (plain ASCII)
            bool gone;
        };
        Entry entry(std::size_t i) const;
        std::string_view folded_of(std::size_t i) const;
        // Calls f(index) for every place, gone or not, whose folded name is `folded`.
        template <class F>
        void each_folded(std::string_view folded, F&& f) const;
        void slot(std::size_t i);
        void index_last();
        void keep(std::string_view linux_name, const Text& dos_name, unsigned char type);

        std::string bytes_;
        std::vector<Place> places_;
        std::vector<std::uint32_t> slots_;  // 1 + an index into places_, 0 for none; open addressing
        std::size_t dropped_ = 0;
    };
    struct Folder {
        Stamp stamp;
        int watch = -1;             // the inotify watch that reports its changes, or -1
        bool reported = false;      // every change reaches the watch (a local file system)
        bool sure = false;          // listed when the stamp was old enough to tell every change
        bool searchable = true;     // entries can be reached through it
        std::uint64_t listed = 0;   // the command it was listed (or kept right) in
        std::uint64_t checked = 0;  // the command it was last found unchanged in
        // Changes of our own whose reports are still to come: a name that
        // appeared (true) or disappeared (false).
        std::vector<std::pair<bool, std::string>> expected;
        Names names;
    };
    static Stamp stamp_of(const struct stat& st);
    // The DOS name of a Linux file name.
    static Text dos_name_of(std::string_view name);
    // The kept names of `dir`, listed or checked as needed; null when the
    // folder cannot be read (`error`, if given, gets the errno).
    const Folder* folder(const fs::path& dir, int* error = nullptr) const;
    // Reads the folder into `f`; 0 or the errno of the failure.
    int list_into(const fs::path& dir, Folder& f) const;
    Folder* kept_for_change(const fs::path& dir) const;
    void restamp(const fs::path& dir, Folder& f) const;
    // The entry of `dir` named `component` without regard to case.
    std::optional<std::string> find_entry(const fs::path& dir, const Text& component) const;
    // Whether the entry `name` of `dir` is a folder (links followed).
    bool is_folder_entry(const fs::path& dir, const std::string& name) const;
    void read_reports() const;
    void drop_tree(const std::string& key) const;
    void expect(Folder& f, bool appeared, const std::string& name) const;
    void begin_command() const;
    void end_command() const;

    // The inotify descriptor, closed with the DosFs; asked for once, when
    // the first folder is read (none to be had: `fd` stays empty).
    struct Reports {
        Fd fd;
        bool asked = false;
    };
    mutable Reports reports_;
    mutable std::unordered_map<int, std::string> watched_;     // watch -> folder
    mutable std::unordered_map<std::string, Folder> folders_;  // by Linux path
    mutable std::uint64_t command_ = 1;
    mutable int command_depth_ = 0;
    mutable std::map<char, std::uint64_t> root_checked_;
    mutable std::uint64_t reports_read_ = 0;  // the command the kernel's reports were last read in  // the
                                              // command each drive's folder was seen in
    const Host* host_;

    std::map<char, fs::path> drives_;
    std::map<char, fs::path> cwd_;  // per drive, a Linux path below the drive root
    char current_ = 'C';
    char mounted_ = '\0';  // the drive whose root folder is the start directory, seen as \WINPACK
};

}  // namespace ulvex::platform
