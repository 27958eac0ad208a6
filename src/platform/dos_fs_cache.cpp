// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the folders the program looks at, kept by DosFs alone: each
// folder is read once and then answers look-ups by folded name. On a local file
// system the kernel reports every change to a kept folder, the program's own
// as well as anyone else's, and the names follow the reports; elsewhere the
// folder's stamp tells whether the names still hold. Nothing outside DosFs
// needs to know that the names are kept.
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
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::platform {

namespace {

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

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a Linux name is its own DOS name: plain ASCII is the same in both.
bool is_plain_ascii(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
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

struct timespec DosFs::Host::now() const {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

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

// The kept names of every folder looked at, by Linux path. A view is one
// public call of DosFs (nested calls count as one): within it each folder is
// listed at most once and the kernel's reports are read once.
class DosFs::Cache {
public:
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
        void keep(std::string_view linux_name, std::string_view dos_name, unsigned char type);

        std::string bytes_;
        std::vector<Place> places_;
        std::vector<std::uint32_t> slots_;  // 1 + an index into places_, 0 for none; open addressing
        std::size_t dropped_ = 0;
    };

    // What makes a folder's listing out of date where no reports tell.
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        off_t size = 0;
        nlink_t nlink = 0;
        bool operator==(const Stamp& o) const {
            return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
                   ctime.tv_nsec == o.ctime.tv_nsec && size == o.size && nlink == o.nlink;
        }
    };

    struct Folder {
        Stamp stamp;
        int watch = -1;             // the inotify watch that reports its changes, or -1
        bool reported = false;      // every change reaches the watch (a local file system)
        bool sure = false;          // listed when the stamp was old enough to tell every change
        bool searchable = true;     // entries can be reached through it
        std::uint64_t listed = 0;   // the view it was listed in
        std::uint64_t checked = 0;  // the view it was last found unchanged in
        Names names;
        bool told_every_change() const { return watch >= 0 && reported; }
    };

    explicit Cache(const Host& host) : host_(host) {}
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    void begin_view() {
        if (depth_++ == 0) ++view_;
    }
    void end_view() { --depth_; }

    // The names of `dir` for this view, listed or checked as needed; null when
    // the folder cannot be read (`error`, if given, gets the errno).
    const Folder* folder(const fs::path& dir, int* error = nullptr);
    // The names of `dir` when every change to them is reported and its entries
    // can be reached: they answer a look-up of one exact name. Null otherwise.
    const Folder* followed(const fs::path& dir);
    // The kept names of `dir` as found unchanged in this view, if any.
    const Folder* seen_in_view(const fs::path& dir);
    // Whether the drive's folder is there: told by the reports while the
    // kernel reports on it, else looked at once a view.
    bool root_there(char drive, const fs::path& root);

private:
    static Stamp stamp_of(const struct stat& st) {
        Stamp s;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
        s.size = st.st_size;
        s.nlink = st.st_nlink;
        return s;
    }
    // Reads the folder into `f`; 0 or the errno of the failure.
    int list_into(const fs::path& dir, Folder& f);
    void read_reports();
    void drop_tree(const std::string& key);

    const Host& host_;
    // The inotify descriptor, asked for once, when the first folder is read
    // (none to be had: it stays empty).
    Fd reports_;
    bool reports_asked_ = false;
    std::unordered_map<int, std::string> watched_;     // watch -> folder
    std::unordered_map<std::string, Folder> folders_;  // by Linux path
    std::map<char, std::uint64_t> root_checked_;       // the view each drive's folder was seen in
    std::uint64_t view_ = 1;
    int depth_ = 0;
    std::uint64_t reports_read_ = 0;  // the view the kernel's reports were last read in
};

DosFs::View::View(const DosFs& fs) : cache_(*fs.cache_) { cache_.begin_view(); }
DosFs::View::~View() { cache_.end_view(); }

void DosFs::Cache::drop_tree(const std::string& key) {
    const std::string below = key + "/";
    std::erase_if(folders_, [&](const auto& kv) { return kv.first == key || kv.first.rfind(below, 0) == 0; });
}

// Takes in what the kernel reported since the last look, the program's own
// changes and everyone else's alike: a name that appeared is kept (its kind
// is looked at when it matters), one that went away is let go, and a folder
// that went away is dropped with what was kept below it. Reports come in the
// order of the changes, and applying one twice changes nothing, so the kept
// names follow the folder without reading it again. Lost reports (the queue
// ran over) leave every folder to be read again.
void DosFs::Cache::read_reports() {
    // Once a view, when kept names are first needed in it.
    if (!reports_ || reports_read_ == view_) return;
    reports_read_ = view_;
    alignas(struct inotify_event) char buf[8192];
    for (bool more = true; more;) {
        const ssize_t n = read_some(reports_.get(), buf, sizeof buf);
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
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                drop_tree(key);
                continue;
            }
            const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
            const bool appeared = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            if (!appeared) {
                // What was kept below a name that went away.
                std::string child = key;
                child += '/';
                child += name;
                drop_tree(child);
            }
            auto it = folders_.find(key);
            if (it == folders_.end()) continue;
            Names& names = it->second.names;
            if (!appeared)
                names.remove(name);
            else
                names.add(name, (ev->mask & IN_ISDIR) ? DT_DIR : DT_UNKNOWN);
        }
    }
}

std::string_view DosFs::Cache::Names::folded_of(std::size_t i) const {
    const Place& p = places_[i];
    const std::size_t at = p.at + p.linux_size + (p.same ? 0 : p.dos_size);
    return std::string_view(bytes_).substr(at, p.dos_size);
}

DosFs::Cache::Entry DosFs::Cache::Names::entry(std::size_t i) const {
    const Place& p = places_[i];
    const std::string_view all(bytes_);
    const std::size_t dos_at = p.same ? p.at : p.at + p.linux_size;
    const std::size_t folded_at = p.same ? p.at + p.linux_size : dos_at + p.dos_size;
    return {all.substr(p.at, p.linux_size), all.substr(dos_at, p.dos_size), all.substr(folded_at, p.dos_size),
            p.type};
}

template <class F>
void DosFs::Cache::Names::each_folded(std::string_view folded, F&& f) const {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(folded)&mask; slots_[at] != 0; at = (at + 1) & mask) {
        const std::size_t i = slots_[at] - 1;
        if (folded_of(i) == folded) f(i);
    }
}

// Gives place i its slot in the table.
void DosFs::Cache::Names::slot(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(folded_of(i)) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i + 1);
}

// Gives the newest place its slot; the table is kept at most half full.
void DosFs::Cache::Names::index_last() {
    if (2 * places_.size() <= slots_.size()) {
        slot(places_.size() - 1);
        return;
    }
    slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * places_.size())), 0);
    for (std::size_t k = 0; k < places_.size(); ++k) slot(k);
}

void DosFs::Cache::Names::expect_about(std::size_t count) {
    count = std::min<std::size_t>(count, 1U << 16);
    places_.reserve(count);
    bytes_.reserve(count * 24);
    if (places_.empty() && slots_.size() < 2 * count)
        slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * count)), 0);
}

// The bytes of a new name, its place and its slot.
void DosFs::Cache::Names::keep(std::string_view linux_name, std::string_view dos_name, unsigned char type) {
    const bool same = dos_name == linux_name;
    Place p{static_cast<std::uint32_t>(bytes_.size()),
            static_cast<std::uint16_t>(linux_name.size()),
            static_cast<std::uint16_t>(dos_name.size()),
            type,
            same,
            false};
    bytes_ += linux_name;
    if (!same) bytes_ += dos_name;
    const std::size_t folded_at = bytes_.size();
    bytes_ += dos_name;
    // Folded, as fold_name does.
    std::transform(bytes_.begin() + static_cast<std::ptrdiff_t>(folded_at), bytes_.end(),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(folded_at), fold_char);
    places_.push_back(p);
    index_last();
}

void DosFs::Cache::Names::add(std::string_view linux_name, unsigned char type, bool listed) {
    // Plain ASCII is its own DOS name: most names of a folder need no copy.
    const bool plain = is_plain_ascii(linux_name);
    const Text converted = plain ? Text() : dos_name_of(linux_name);
    const std::string_view dos = plain ? linux_name : std::string_view(converted);
    if (!listed) {
        // A listing names each entry once; a name that came may be kept already.
        bool kept = false;
        each_folded(fold_name(Text(dos)), [&](std::size_t i) {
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

void DosFs::Cache::Names::remove(std::string_view linux_name) {
    each_folded(fold_name(dos_name_of(linux_name)), [&](std::size_t i) {
        Place& p = places_[i];
        if (!p.gone && entry(i).linux_name == linux_name) {
            p.gone = true;
            ++dropped_;
        }
    });
}

std::optional<DosFs::Cache::Entry> DosFs::Cache::Names::find(std::string_view linux_name) const {
    std::optional<Entry> found;
    each_folded(fold_name(dos_name_of(linux_name)), [&](std::size_t i) {
        if (!places_[i].gone && entry(i).linux_name == linux_name) found = entry(i);
    });
    return found;
}

std::vector<std::string> DosFs::Cache::Names::spellings(std::string_view folded) const {
    std::vector<std::string> out;
    each_folded(folded, [&](std::size_t i) {
        if (!places_[i].gone) out.emplace_back(entry(i).linux_name);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> DosFs::Cache::Names::first_spelling(std::string_view folded) const {
    std::optional<std::string_view> first;
    each_folded(folded, [&](std::size_t i) {
        const std::string_view name = entry(i).linux_name;
        if (!places_[i].gone && (!first || name < *first)) first = name;
    });
    if (!first) return std::nullopt;
    return std::string(*first);
}

int DosFs::Cache::list_into(const fs::path& dir, Folder& f) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    // The stamp is taken before the names are read: a change while they are
    // read gives the folder another stamp, and the next look lists again.
    f.stamp = stamp_of(st);
    f.sure = old_enough(f.stamp.mtime, f.stamp.ctime, host_.now());
    f.searchable = ::faccessat(fd.get(), ".", X_OK, AT_EACCESS) == 0 || errno != EACCES;
    // The watch is in place before the names are read: a change from here on
    // is reported, even one made while they are read.
    if (!reports_asked_) {
        reports_asked_ = true;
        if (host_.change_reports()) reports_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    if (reports_) {
        const int wd = ::inotify_add_watch(reports_.get(), dir.c_str(), kWatchMask);
        if (wd >= 0) {
            watched_[wd] = dir.native();
            f.watch = wd;
            struct statfs sfs {};
            f.reported =
                ::fstatfs(fd.get(), &sfs) == 0 && reports_every_change(static_cast<long>(sfs.f_type));
        }
    }
    DIR* d = ::fdopendir(fd.get());
    if (d == nullptr) return errno;
    (void)fd.release();  // closed with the listing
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
    f.listed = f.checked = view_;
    host_.folder_read(dir);
    return 0;
}

const DosFs::Cache::Folder* DosFs::Cache::folder(const fs::path& dir, int* error) {
    begin_view();
    struct Ending {
        Cache& c;
        ~Ending() { c.end_view(); }
    } ending{*this};
    read_reports();
    const std::string& key = dir.native();
    auto it = folders_.find(key);
    if (it != folders_.end()) {
        Folder& f = it->second;
        if (f.checked == view_) return &f;
        // Names that came and went by the thousand are read afresh, and the
        // room they took is given back.
        const bool worn = f.names.dropped() > std::max<std::size_t>(kWornOut, f.names.size());
        // The kernel's reports were read when this view began.
        if (!worn && f.told_every_change()) {
            f.checked = view_;
            return &f;
        }
        // Without reports, a listing holds while the folder's stamp is as it
        // was, and only while that stamp was old enough, when it was taken,
        // to change with any later change; else for the view it was taken in.
        struct stat st {};
        if (!worn && ::stat(key.c_str(), &st) == 0 && stamp_of(st) == f.stamp &&
            (f.sure || f.listed == view_)) {
            f.checked = view_;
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

const DosFs::Cache::Folder* DosFs::Cache::followed(const fs::path& dir) {
    const auto kept = folders_.find(dir.native());
    if (kept == folders_.end() || !kept->second.told_every_change() || !kept->second.searchable)
        return nullptr;
    return folder(dir);
}

const DosFs::Cache::Folder* DosFs::Cache::seen_in_view(const fs::path& dir) {
    read_reports();
    const auto it = folders_.find(dir.native());
    return it != folders_.end() && it->second.checked == view_ ? &it->second : nullptr;
}

bool DosFs::Cache::root_there(char drive, const fs::path& root) {
    auto kept = folders_.find(root.native());
    if (kept != folders_.end() && kept->second.told_every_change()) {
        // The reports of this view tell whether it went away (its kept names
        // with it).
        read_reports();
        kept = folders_.find(root.native());
    }
    const bool reported =
        kept != folders_.end() && kept->second.told_every_change() && reports_read_ == view_;
    auto& checked = root_checked_[drive];
    if (!reported && (checked != view_ || depth_ == 0)) {
        if (!is_dir(root)) return false;
        checked = view_;
    }
    return true;
}

void DosFs::CacheEnd::operator()(Cache* cache) const { delete cache; }

std::unique_ptr<DosFs::Cache, DosFs::CacheEnd> DosFs::make_cache(const Host& host) {
    return std::unique_ptr<Cache, CacheEnd>(new Cache(host));
}

bool DosFs::root_there(char drive, const fs::path& root) const { return cache_->root_there(drive, root); }

namespace {
bool by_path(const DosFs::Match& a, const DosFs::Match& b) {
    return a.linux_path.native() < b.linux_path.native();
}
}  // namespace

std::vector<DosFs::Match> DosFs::matches_in(const fs::path& dir, const Text& wanted, bool with_dirs) const {
    std::vector<Match> out;
    int error = 0;
    const Cache::Folder* f = cache_->folder(dir, &error);
    if (f == nullptr) {
        if (error == EACCES) raise_error(ErrorNumber::path_file_access_error);
        return out;
    }
    auto consider = [&](std::string_view entry_name, const Cache::Entry& e) {
        fs::path path = dir / entry_name;
        bool regular = e.type == DT_REG, directory = e.type == DT_DIR;
        if (e.type != DT_REG && e.type != DT_DIR) {
            // A link, a name that came after the listing, or a file system
            // that does not tell: look at what it is.
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) return;
            regular = S_ISREG(st.st_mode);
            directory = S_ISDIR(st.st_mode);
        }
        if (!regular && !(with_dirs && directory)) return;
        out.push_back({std::move(path), Text(e.dos_name)});
    };
    if (names_one_name(wanted)) {
        for (const std::string& entry_name : f->names.spellings(fold_name(wanted)))
            consider(entry_name, *f->names.find(entry_name));
    } else {
        f->names.each([&](const Cache::Entry& e) {
            if (wildcard_match(wanted, e.dos_name)) consider(e.linux_name, e);
        });
    }
    // All in one folder: their paths differ in the last name only.
    std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.linux_path.native() < b.linux_path.native();
    });
    return out;
}

std::vector<DosFs::Match> DosFs::entries_in(const fs::path& dir, const Text& pattern) const {
    const View view(*this);
    std::vector<Match> out;
    const Cache::Folder* f = cache_->folder(dir);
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
        f->names.each([&](const Cache::Entry& e) {
            const auto dot = e.folded.rfind('.');
            if (dot != Text::npos && e.folded.compare(dot + 1, Text::npos, ext) == 0)
                out.push_back({dir / e.linux_name, Text(e.dos_name)});
        });
    } else {
        f->names.each([&](const Cache::Entry& e) {
            if (wildcard_match(pattern, e.dos_name)) out.push_back({dir / e.linux_name, Text(e.dos_name)});
        });
    }
    std::sort(out.begin(), out.end(), by_path);
    return out;
}

std::vector<std::vector<std::string>> DosFs::spellings(const fs::path& dir,
                                                       const std::vector<Text>& names) const {
    const View view(*this);
    std::vector<std::vector<std::string>> out(names.size());
    const Cache::Folder* f = cache_->folder(dir);
    if (f == nullptr) return out;
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = f->names.spellings(fold_name(names[i]));
    return out;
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
        const Cache::Folder* f = cache_->followed(dir);
        if (f == nullptr) return direct();
        if (f->names.find(exact)) return exact;
        return std::nullopt;
    }
    const Cache::Folder* f = cache_->folder(dir);
    if (f == nullptr) return direct();  // a folder that cannot be read: only the name as written
    if (!f->searchable) raise_error(ErrorNumber::path_file_access_error);
    if (f->names.find(exact)) return exact;
    return f->names.first_spelling(fold_name(component));
}

bool DosFs::is_folder_entry(const fs::path& dir, const std::string& name) const {
    if (const Cache::Folder* f = cache_->seen_in_view(dir)) {
        const auto e = f->names.find(name);
        if (e && e->type != DT_LNK && e->type != DT_UNKNOWN) return e->type == DT_DIR;
    }
    return is_dir(dir / name);
}

}  // namespace ulvex::platform
