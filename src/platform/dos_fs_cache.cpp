// SPDX-License-Identifier: GPL-3.0-or-later
// The kept names of the folders the program looks at: each folder is read once
// and then answers look-ups by folded name, for as long as its stamp says that
// nothing has changed in it (or the program's own changes have been noted).
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>

#include "platform/dos_fs.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::platform {

namespace {

struct timespec wall_now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

long long nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Whether a change made from `now` on must give the folder a stamp other than
// `stamp`: its last change lies further back than one tick of the clock that
// file systems stamp changes with. A file system that keeps whole seconds only
// (no nanoseconds in either time) may count in steps of two seconds.
bool old_enough(const struct timespec& mtime, const struct timespec& ctime, const struct timespec& now) {
    const long long latest = std::max(nanoseconds(mtime), nanoseconds(ctime));
    const bool whole_seconds = mtime.tv_nsec == 0 && ctime.tv_nsec == 0;
    const long long margin = whole_seconds ? 2'050'000'000LL : 50'000'000LL;
    return nanoseconds(now) - latest >= margin;
}

unsigned char type_of(mode_t mode) {
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// File systems on which the kernel itself makes every change, so that inotify
// reports all of them (not network file systems, FUSE or overlays, where
// changes can come from elsewhere).
bool reports_every_change(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // xfs
        case 0x9123683EUL:  // btrfs
        case 0x01021994UL:  // tmpfs
        case 0xF2F52010UL:  // f2fs
        case 0x3153464AUL:  // jfs
        case 0x4D44UL:      // vfat
        case 0x2011BAB0UL:  // exfat
            return true;
        default:
            return false;
    }
}

// Removed names a folder may keep in place before it is read afresh (at
// least as many as it has).
constexpr std::size_t kWornOut = 4096;

// Names coming and going, and the folder itself going away. Attributes are
// not asked for: a watch on them has the kernel mark every name in the folder
// when it is set, a cost that grows with the folder.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

// Names are folded to their capitals as the program upper-cases answers, the
// accented letters of code page 437 included: a name typed as citt\x85.zip
// and upper-cased to CITT\xB7.ZIP still finds the file.
char DosFs::fold_char(char c) { return static_cast<char>(cp437::upper(static_cast<std::uint8_t>(c))); }

Text DosFs::fold_name(const Text& name) { return cp437::upper(name); }

bool DosFs::names_one_name(const Text& pattern) {
    // Without one, "NAME" also matches "name.".
    return pattern.find_first_of("*?") == Text::npos && pattern.find('.') != Text::npos &&
           pattern.back() != '.';
}

bool DosFs::has_one_spelling(const Text& name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return cp437::has_case(static_cast<std::uint8_t>(c)); });
}

bool DosFs::Stamp::operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && size == o.size && nlink == o.nlink;
}

DosFs::Stamp DosFs::stamp_of(const struct stat& st) {
    Stamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    s.size = st.st_size;
    s.nlink = st.st_nlink;
    return s;
}

DosFs::Command::Command(const DosFs& fs) : fs_(fs) { fs_.begin_command(); }
DosFs::Command::~Command() { fs_.end_command(); }

void DosFs::begin_command() const {
    if (command_depth_++ == 0) ++command_;
}

void DosFs::end_command() const { --command_depth_; }

void DosFs::note_outside_changes() const { ++command_; }

struct timespec DosFs::Host::now() const {
    return wall_now();
}

void DosFs::drop_tree(const std::string& key) const {
    const std::string below = key + "/";
    std::erase_if(folders_, [&](const auto& kv) { return kv.first == key || kv.first.rfind(below, 0) == 0; });
}

// Takes in what the kernel reported since the last look: a change we made
// ourselves and noted is crossed off; any other is applied to the kept names
// (a name that appeared is looked at for its kind). Reports come in the order
// of the changes, and applying one twice changes nothing, so the kept names
// follow the folder without reading it again. Lost reports (the queue ran
// over) leave every folder to be read again.
void DosFs::read_reports() const {
    // Once a command, when kept names are first needed in it.
    if (!reports_.fd || reports_read_ == command_) return;
    reports_read_ = command_;
    alignas(struct inotify_event) char buf[8192];
    for (bool more = true; more;) {
        const ssize_t n = read_some(reports_.fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        // A read that left room for another report took all there were: one
        // that comes in after it is as new as a change made after this look.
        more = static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 > sizeof buf;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                folders_.clear();
                continue;
            }
            auto w = watched_.find(ev->wd);
            if (w == watched_.end()) continue;
            const std::string key = w->second;
            if (ev->mask & IN_IGNORED) {
                watched_.erase(w);
                drop_tree(key);
                continue;
            }
            const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                drop_tree(key);
                continue;
            }
            const bool appeared = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            std::string child = key;
            child += '/';
            child += name;
            if (!appeared) drop_tree(child);  // what was kept below a name that went away
            auto it = folders_.find(key);
            if (it == folders_.end()) continue;
            Folder& f = it->second;
            auto e = std::find(f.expected.begin(), f.expected.end(), std::make_pair(appeared, name));
            if (e != f.expected.end()) {
                f.expected.erase(e);
                continue;
            }
            if (!appeared) {
                f.names.remove(name);
                continue;
            }
            struct stat st {};
            if (::lstat(child.c_str(), &st) == 0)
                f.names.add(name, type_of(st.st_mode));
            else
                f.names.remove(name);  // gone again: its removal is reported next
        }
    }
}

void DosFs::expect(Folder& f, bool appeared, const std::string& name) const {
    if (f.watch >= 0) f.expected.emplace_back(appeared, name);
}

namespace {
bool by_path(const DosFs::Match& a, const DosFs::Match& b) {
    return a.linux_path.native() < b.linux_path.native();
}
}  // namespace

std::vector<DosFs::Match> DosFs::entries_in(const fs::path& dir, const Text& pattern) const {
    const Command command(*this);
    std::vector<Match> out;
    const Folder* f = folder(dir);
    if (f == nullptr) return out;
    if (names_one_name(pattern)) {
        for (const std::string& name : f->names.spellings(fold_name(pattern)))
            out.push_back({dir / name, Text(f->names.find(name)->dos_name)});
        return out;
    }
    if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 &&
        pattern.find_first_of("*?.", 2) == Text::npos) {
        // Every name with one extension ("*.UPL"): the folded names tell.
        const Text ext = fold_name(pattern.substr(2));
        f->names.each([&](const Entry& e) {
            const auto dot = e.folded.rfind('.');
            if (dot != Text::npos && e.folded.compare(dot + 1, Text::npos, ext) == 0)
                out.push_back({dir / e.linux_name, Text(e.dos_name)});
        });
    } else {
        f->names.each([&](const Entry& e) {
            if (wildcard_match(pattern, e.dos_name)) out.push_back({dir / e.linux_name, Text(e.dos_name)});
        });
    }
    std::sort(out.begin(), out.end(), by_path);
    return out;
}

std::vector<fs::path> DosFs::entries_starting(const fs::path& dir, std::string_view prefix) const {
    const Command command(*this);
    std::vector<fs::path> out;
    const Folder* f = folder(dir);
    if (f == nullptr) return out;
    f->names.each([&](const Entry& e) {
        if (e.linux_name.starts_with(prefix)) out.push_back(dir / e.linux_name);
    });
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

std::vector<std::string> DosFs::spellings(const fs::path& dir, const Text& name) const {
    const Command command(*this);
    const Folder* f = folder(dir);
    if (f == nullptr) return {};
    return f->names.spellings(fold_name(name));
}

std::string_view DosFs::Names::folded_of(std::size_t i) const {
    const Place& p = places_[i];
    const std::size_t at = p.at + p.linux_size + (p.same ? 0 : p.dos_size);
    return std::string_view(bytes_).substr(at, p.dos_size);
}

DosFs::Entry DosFs::Names::entry(std::size_t i) const {
    const Place& p = places_[i];
    const std::string_view all(bytes_);
    const std::size_t dos_at = p.same ? p.at : p.at + p.linux_size;
    const std::size_t folded_at = p.same ? p.at + p.linux_size : dos_at + p.dos_size;
    return {all.substr(p.at, p.linux_size), all.substr(dos_at, p.dos_size), all.substr(folded_at, p.dos_size),
            p.type};
}

template <class F>
void DosFs::Names::each_folded(std::string_view folded, F&& f) const {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(folded)&mask; slots_[at] != 0; at = (at + 1) & mask) {
        const std::size_t i = slots_[at] - 1;
        if (folded_of(i) == folded) f(i);
    }
}

// Gives place i its slot in the table.
void DosFs::Names::slot(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(folded_of(i)) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i + 1);
}

// Gives the newest place its slot; the table is kept at most half full.
void DosFs::Names::index_last() {
    if (2 * places_.size() <= slots_.size()) {
        slot(places_.size() - 1);
        return;
    }
    slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * places_.size())), 0);
    for (std::size_t k = 0; k < places_.size(); ++k) slot(k);
}

void DosFs::Names::expect_about(std::size_t count) {
    count = std::min<std::size_t>(count, 1U << 16);
    places_.reserve(count);
    bytes_.reserve(count * 24);
    if (places_.empty() && slots_.size() < 2 * count)
        slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * count)), 0);
}

// The bytes of a new name, its place and its slot.
void DosFs::Names::keep(std::string_view linux_name, const Text& dos_name, unsigned char type) {
    const bool same = dos_name == linux_name;
    Place p{static_cast<std::uint32_t>(bytes_.size()),
            static_cast<std::uint16_t>(linux_name.size()),
            static_cast<std::uint16_t>(dos_name.size()),
            type,
            same,
            false};
    bytes_ += linux_name;
    if (!same) bytes_ += dos_name;
    bytes_ += cp437::upper(dos_name);  // folded, as fold_name does
    places_.push_back(p);
    index_last();
}

void DosFs::Names::add(std::string_view linux_name, unsigned char type, bool listed) {
    const Text dos = dos_name_of(linux_name);
    if (!listed) {
        // A listing names each entry once; a name that came may be kept already.
        bool kept = false;
        each_folded(fold_name(dos), [&](std::size_t i) {
            Place& p = places_[i];
            if (!p.gone && entry(i).linux_name == linux_name) {
                p.type = type;
                kept = true;
            }
        });
        if (kept) return;
    }
    keep(linux_name, dos, type);
}

void DosFs::Names::remove(std::string_view linux_name) {
    each_folded(fold_name(dos_name_of(linux_name)), [&](std::size_t i) {
        Place& p = places_[i];
        if (!p.gone && entry(i).linux_name == linux_name) {
            p.gone = true;
            ++dropped_;
        }
    });
}

std::optional<DosFs::Entry> DosFs::Names::find(std::string_view linux_name) const {
    std::optional<Entry> found;
    each_folded(fold_name(dos_name_of(linux_name)), [&](std::size_t i) {
        if (!places_[i].gone && entry(i).linux_name == linux_name) found = entry(i);
    });
    return found;
}

std::vector<std::string> DosFs::Names::spellings(std::string_view folded) const {
    std::vector<std::string> out;
    each_folded(folded, [&](std::size_t i) {
        if (!places_[i].gone) out.emplace_back(entry(i).linux_name);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> DosFs::Names::first_spelling(std::string_view folded) const {
    std::optional<std::string_view> first;
    each_folded(folded, [&](std::size_t i) {
        const std::string_view name = entry(i).linux_name;
        if (!places_[i].gone && (!first || name < *first)) first = name;
    });
    if (!first) return std::nullopt;
    return std::string(*first);
}

int DosFs::list_into(const fs::path& dir, Folder& f) const {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // The stamp is taken before the names are read: a change while they are
    // read gives the folder another stamp, and the next look lists again.
    f.stamp = stamp_of(st);
    f.sure = old_enough(f.stamp.mtime, f.stamp.ctime, host_->now());
    f.searchable = ::faccessat(fd, ".", X_OK, AT_EACCESS) == 0 || errno != EACCES;
    // The watch is in place before the names are read: a change from here on
    // is reported, even one made while they are read.
    if (!reports_.asked) {
        reports_.asked = true;
        if (host_->change_reports()) reports_.fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    if (reports_.fd) {
        const int wd = ::inotify_add_watch(reports_.fd.get(), dir.c_str(), kWatchMask);
        if (wd >= 0) {
            watched_[wd] = dir.native();
            f.watch = wd;
            struct statfs sfs {};
            f.reported = ::fstatfs(fd, &sfs) == 0 && reports_every_change(static_cast<long>(sfs.f_type));
        }
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // A folder's size grows with its names: a few dozen bytes each where it
    // tells at all.
    f.names.expect_about(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) / 32);
    // One folder is read at a time, in one thread.
    // cppcheck-suppress readdirCalled
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        f.names.add(name, e->d_type, true);  // a folder lists each name once
    }
    ::closedir(d);
    f.listed = f.checked = command_;
    host_->folder_read(dir);
    return 0;
}

const DosFs::Folder* DosFs::folder(const fs::path& dir, int* error) const {
    const Command command(*this);
    read_reports();
    const std::string& key = dir.native();
    auto it = folders_.find(key);
    if (it != folders_.end()) {
        Folder& f = it->second;
        if (f.checked == command_) return &f;
        // Names that came and went by the thousand are read afresh, and the
        // room they took is given back.
        const bool worn = f.names.dropped() > std::max<std::size_t>(kWornOut, f.names.size());
        // The kernel's reports were read when this command began.
        if (!worn && f.watch >= 0 && f.reported) {
            f.checked = command_;
            return &f;
        }
        struct stat st {};
        if (!worn && ::stat(key.c_str(), &st) == 0 && stamp_of(st) == f.stamp &&
            (f.sure || f.listed == command_)) {
            f.checked = command_;
            return &f;
        }
    }
    Folder fresh;
    if (const int e = list_into(dir, fresh); e != 0) {
        if (it != folders_.end()) folders_.erase(it);
        if (error != nullptr) *error = e;
        return nullptr;
    }
    if (it != folders_.end()) folders_.erase(it);
    return &folders_.emplace(key, std::move(fresh)).first->second;
}

std::optional<std::string> DosFs::find_entry(const fs::path& dir, const Text& component) const {
    std::string exact = linux_name(component);
    auto direct = [&]() -> std::optional<std::string> {
        struct stat st {};
        if (::lstat((dir / exact).c_str(), &st) == 0) return exact;
        if (errno == EACCES) raise_error(ErrorNumber::path_file_access_error);
        return std::nullopt;
    };
    // A name with one spelling only needs no look at the folder's other names
    // (message names are digits and "&£&"): the kept names answer when the
    // kernel reports every change to them, else the name is looked up as it is.
    if (has_one_spelling(component)) {
        auto kept = folders_.find(dir.native());
        if (kept == folders_.end() || kept->second.watch < 0 || !kept->second.reported ||
            !kept->second.searchable)
            return direct();
        const Folder* f = folder(dir);
        if (f == nullptr) return direct();
        if (f->names.find(exact)) return exact;
        return std::nullopt;
    }
    const Folder* f = folder(dir);
    if (f == nullptr) return direct();  // a folder that cannot be read: only the name as written
    if (!f->searchable) raise_error(ErrorNumber::path_file_access_error);
    if (f->names.find(exact)) return exact;
    return f->names.first_spelling(fold_name(component));
}

bool DosFs::is_folder_entry(const fs::path& dir, const std::string& name) const {
    read_reports();
    auto it = folders_.find(dir.native());
    if (it != folders_.end() && it->second.checked == command_) {
        const auto e = it->second.names.find(name);
        if (e && e->type != DT_LNK && e->type != DT_UNKNOWN) return e->type == DT_DIR;
    }
    struct stat st {};
    return ::stat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DosFs::Folder* DosFs::kept_for_change(const fs::path& dir) const {
    // The reports are not read here: they come in order, and the next use of
    // the names reads them (and crosses this change off).
    auto it = folders_.find(dir.native());
    if (it == folders_.end()) return nullptr;
    // Names that are not reported on and were not looked at in this command
    // may be out of date already: read them again when next needed. (Reported
    // names are crossed with the reports later.)
    const bool reported = it->second.watch >= 0 && it->second.reported;
    if (!reported && it->second.checked != command_) {
        folders_.erase(it);
        return nullptr;
    }
    return &it->second;
}

void DosFs::restamp(const fs::path& dir, Folder& f) const {
    f.listed = f.checked = command_;
    if (f.watch >= 0 && f.reported) return;  // the reports tell the rest
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        folders_.erase(dir.native());
        return;
    }
    // The folder's new stamp is as recent as the change: it cannot tell a
    // change by someone else in the same tick, so the names are trusted for
    // this command only.
    f.stamp = stamp_of(st);
    f.sure = false;
}

void DosFs::note_created(const fs::path& entry, bool regular_file) const {
    const fs::path dir = entry.parent_path();
    Folder* f = kept_for_change(dir);
    if (f == nullptr) return;
    struct stat st {};
    if (regular_file || ::lstat(entry.c_str(), &st) == 0) {
        f->names.add(entry.filename().native(),
                     regular_file ? static_cast<unsigned char>(DT_REG) : type_of(st.st_mode));
        expect(*f, true, entry.filename().native());
    } else {
        f->names.remove(entry.filename().native());
    }
    restamp(dir, *f);
}

void DosFs::note_removed(const fs::path& entry) const {
    const fs::path dir = entry.parent_path();
    Folder* f = kept_for_change(dir);
    if (f == nullptr) return;
    f->names.remove(entry.filename().native());
    expect(*f, false, entry.filename().native());
    restamp(dir, *f);
}

void DosFs::note_renamed(const fs::path& from, const fs::path& to) const {
    note_removed(from);
    note_created(to);
}

}  // namespace ulvex::platform
