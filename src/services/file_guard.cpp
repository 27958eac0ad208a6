/*
 * Records the device, inode, size and modification time of the regular files matching a pattern,
 * and later renames those still identical to hidden names in the same folder. The constructor
 * fills the entries; set_aside flags each one it moves, and restore handles only flagged ones, so
 * both can be called repeatedly. The destructor restores too, which covers a scope left by an
 * exception.
 */
#include "services/file_guard.hpp"

#include <sys/stat.h>

#include <cstdio>

namespace ulvex::services {

FileGuard::FileGuard(const platform::DosFs& fs, const Text& pattern) {
    std::vector<platform::DosFs::Match> matches;
    try {
        matches = fs.match(pattern);
    } catch (const RunError&) {
        return;  // nothing there to keep
    }
    for (const auto& m : matches) {
        struct stat st {};
        if (::lstat(m.linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Entry e{m.linux_path, {}, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        e.hidden = m.linux_path.parent_path() / (".ulvex-kept-" + m.linux_path.filename().string());
        entries_.push_back(std::move(e));
    }
}

FileGuard::~FileGuard() { restore(); }

void FileGuard::set_aside() {
    for (auto& e : entries_) {
        struct stat st {};
        if (e.aside || ::lstat(e.path.c_str(), &st) != 0) continue;
        const bool unchanged = st.st_dev == e.dev && st.st_ino == e.ino && st.st_size == e.size &&
                               st.st_mtim.tv_sec == e.mtime.tv_sec && st.st_mtim.tv_nsec == e.mtime.tv_nsec;
        struct stat taken {};
        // A hidden name already in use leaves the file where it is, since rename would replace
        // what is there.
        if (!unchanged || ::lstat(e.hidden.c_str(), &taken) == 0) continue;
        if (std::rename(e.path.c_str(), e.hidden.c_str()) == 0) e.aside = true;
    }
}

void FileGuard::restore() {
    for (auto& e : entries_) {
        if (!e.aside) continue;
        struct stat taken {};
        if (::lstat(e.path.c_str(), &taken) == 0) continue;
        if (std::rename(e.hidden.c_str(), e.path.c_str()) == 0) e.aside = false;
    }
}

}  // namespace ulvex::services
