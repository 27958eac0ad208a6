// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/job_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/bytes.hpp"
#include "platform/dos_fs.hpp"
#include "platform/rename.hpp"

namespace ulvex::services {

namespace {

// Paths in the journal: one record a line, its fields apart by a space; the
// bytes that would break that up are written as %XX.
std::string escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            char buf[4];
            (void)std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool exists_no_follow(const stdfs::path& p, struct stat* st = nullptr) {
    struct stat local {};
    return ::lstat(p.c_str(), st ? st : &local) == 0;
}

void remove_entry(const stdfs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
}

bool is_upl(const stdfs::path& entry) {
    const Text name = platform::DosFs::dos_name(entry.filename());
    return !name.empty() && name.front() != '.' && platform::DosFs::wildcard_match("*.UPL", name);
}

bool not_before(const struct timespec& t, const struct timespec& start) {
    return t.tv_sec > start.tv_sec || (t.tv_sec == start.tv_sec && t.tv_nsec >= start.tv_nsec);
}

// The bundled encoder writes its output under a temporary name first; one
// killed half-way leaves it.
constexpr std::string_view kEncoderTemporary = ".ulvex-7plus-";
bool is_encoder_temporary(const stdfs::path& entry) {
    return entry.filename().native().rfind(kEncoderTemporary, 0) == 0;
}

// The *.upl entries of `dir` changed since `start` (with `temporaries`, also
// the bundled encoder's temporary files); from the kept names when there are
// some.
std::vector<stdfs::path> upl_since(const stdfs::path& dir, const struct timespec& start,
                                   bool temporaries = false, const platform::DosFs* names = nullptr) {
    std::vector<stdfs::path> found;
    auto consider = [&](const stdfs::path& p) {
        if (!is_upl(p) && !(temporaries && is_encoder_temporary(p))) return;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        if (not_before(st.st_ctim, start)) found.push_back(p);
    };
    if (names != nullptr) {
        for (const auto& m : names->entries_in(dir, "*.UPL")) consider(m.linux_path);
        if (temporaries)
            for (const auto& p : names->entries_starting(dir, kEncoderTemporary)) consider(p);
        return found;
    }
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) consider(it->path());
    return found;
}

// Copies a file into a new file (for a send folder on another file system).
int copy_new(const stdfs::path& from, const stdfs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        err = platform::write_fully(out, std::string_view(buf, static_cast<std::size_t>(n)));
        if (err != 0) break;
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) ::unlink(to.c_str());
    return err;
}

DeliveryProblem problem_of(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return DeliveryProblem::no_folder;
        case EACCES:
        case EPERM:
        case EROFS:
            return DeliveryProblem::refused;
        case ENOSPC:
        case EDQUOT:
            return DeliveryProblem::disk_full;
        case EEXIST:
            return DeliveryProblem::name_taken;
        default:
            return DeliveryProblem::other;
    }
}

}  // namespace

StartLock::StartLock(const stdfs::path& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        held_ = true;  // nothing to lock; the program's own checks report the folder
        return;
    }
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    held_ = r == 0 || errno != EWOULDBLOCK;
}

StartLock::~StartLock() {
    if (fd_ >= 0) ::close(fd_);
}

JobFiles::JobFiles(stdfs::path start, stdfs::path work, const platform::DosFs* names)
    : start_(std::move(start)), work_(std::move(work)), journal_(start_ / kJournalName), names_(names) {}

JobFiles::~JobFiles() { end(); }

void JobFiles::begin() {
    if (active_) return;
    fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0)
        raise_error(errno == ENOSPC || errno == EDQUOT ? ErrorNumber::disk_full
                    : errno == EEXIST                  ? ErrorNumber::permission_denied
                                                       : ErrorNumber::path_file_access_error);
    active_ = true;
    delivered_ = false;
    made_.clear();
    sent_.clear();
    aside_.clear();
    encoder_ran_ = false;
}

void JobFiles::record(const std::string& kind, const stdfs::path& a, const stdfs::path& b) {
    if (!active_) return;
    std::string line = kind + " " + escape(a.string());
    if (!b.empty()) line += " " + escape(b.string());
    line += "\n";
    if (const int err = platform::write_fully(fd_, line); err != 0)
        raise_error(err == ENOSPC || err == EDQUOT ? ErrorNumber::disk_full : ErrorNumber::device_io_error);
}

stdfs::path JobFiles::hidden_name() {
    for (;;) {
        stdfs::path p =
            work_ / (".ulvex-aside-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        if (!exists_no_follow(p)) return p;
    }
}

void JobFiles::set_aside(const Text& pattern, const std::string& except) {
    std::vector<stdfs::path> matches;
    auto consider = [&](const stdfs::path& p, const Text& dos_name) {
        const std::string name = p.filename().string();
        if (name == except || name.front() == '.') return;
        if (!platform::DosFs::wildcard_match(pattern, dos_name)) return;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        matches.push_back(p);
    };
    if (names_ != nullptr) {
        for (const auto& m : names_->entries_in(work_, pattern)) consider(m.linux_path, m.name);
    } else {
        std::error_code ec;
        for (stdfs::directory_iterator it(work_, ec), end; !ec && it != end; it.increment(ec))
            consider(it->path(), platform::DosFs::dos_name(it->path().filename()));
    }
    for (const auto& m : matches) {
        const stdfs::path hidden = hidden_name();
        record("aside", m, hidden);
        const int err = platform::rename_no_replace(m, hidden);
        if (err != 0)
            raise_error(err == EACCES || err == EPERM || err == EROFS ? ErrorNumber::path_file_access_error
                                                                      : ErrorNumber::permission_denied);
        aside_.push_back({m, hidden, false});
    }
}

void JobFiles::keep(const std::string& name) {
    const stdfs::path original = work_ / name;
    const stdfs::path hidden = hidden_name();
    record("keep", original, hidden);
    // A file system without hard links keeps nothing: the bundled encoder
    // refuses to write over the file it reads in any case.
    if (::link(original.c_str(), hidden.c_str()) == 0) aside_.push_back({original, hidden, true});
}

void JobFiles::will_make(const std::string& name) {
    const stdfs::path p = work_ / name;
    record("made", p);
    made_.push_back(p);
}

void JobFiles::encoder_starts() {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &encoder_start_);
    char stamp[48];
    (void)std::snprintf(stamp, sizeof stamp, "%lld.%09ld", static_cast<long long>(encoder_start_.tv_sec),
                        encoder_start_.tv_nsec);
    record("encoder", work_, stamp);
    encoder_ran_ = true;
}

std::vector<std::string> JobFiles::encoder_outputs() const {
    std::vector<std::string> names;
    if (!encoder_ran_) return names;
    for (const auto& p : upl_since(work_, encoder_start_, false, names_)) {
        bool kept_unchanged = false;
        for (const auto& a : aside_) {
            struct stat s1 {
            }, s2{};
            if (a.kept_link && a.original == p && ::lstat(p.c_str(), &s1) == 0 &&
                ::lstat(a.hidden.c_str(), &s2) == 0 && s1.st_ino == s2.st_ino && s1.st_dev == s2.st_dev) {
                kept_unchanged = true;
            }
        }
        if (!kept_unchanged) names.push_back(p.filename().string());
    }
    return names;
}

DeliveryProblem JobFiles::deliver(const stdfs::path& send, const std::vector<std::string>& messages) {
    struct Placed {
        stdfs::path from, to;
        bool copied;
    };
    std::vector<Placed> placed;
    auto unsent = [&](const stdfs::path& to) {
        try {
            record("unsent", to);
        } catch (const RunError&) {
            // the file is back where it was in any case
        }
    };
    auto take_back = [&] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->copied) {
                ::unlink(it->to.c_str());
            } else {
                platform::rename_no_replace(it->to, it->from);
            }
            unsent(it->to);
        }
        placed.clear();
        sent_.clear();
    };

    struct stat st {};
    if (::stat(send.c_str(), &st) != 0) return problem_of(errno);
    if (!S_ISDIR(st.st_mode)) return DeliveryProblem::no_folder;
    for (const auto& name : messages) {
        const stdfs::path from = work_ / name;
        const stdfs::path to = send / (name.substr(0, 8) + ".txt");
        if (exists_no_follow(to)) {
            take_back();
            return DeliveryProblem::name_taken;
        }
        record("sent", to);
        int err = platform::rename_no_replace(from, to);
        bool copied = false;
        if (err == EXDEV) {
            err = copy_new(from, to);
            copied = true;
        }
        if (err != 0) {
            unsent(to);
            take_back();
            return problem_of(err);
        }
        sent_.push_back(to);
        placed.push_back({from, to, copied});
    }
    for (const auto& p : placed) {
        if (p.copied) ::unlink(p.from.c_str());
    }
    // Each message in the send folder, none left behind.
    for (const auto& p : placed) {
        struct stat s {};
        if (::lstat(p.to.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || exists_no_follow(p.from)) {
            for (auto& q : placed) {
                if (q.copied && !exists_no_follow(q.from)) {
                    copy_new(q.to, q.from);
                    q.copied = true;
                }
            }
            take_back();
            return DeliveryProblem::other;
        }
    }
    record("delivered", send);
    delivered_ = true;
    return DeliveryProblem::none;
}

void JobFiles::end() {
    if (!active_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) remove_entry(*it);
    if (encoder_ran_) {
        for (const auto& name : encoder_outputs()) remove_entry(work_ / name);
        for (const auto& p : upl_since(work_, encoder_start_, true, names_)) {
            if (is_encoder_temporary(p)) remove_entry(p);
        }
    }
    if (!delivered_) {
        for (const auto& p : sent_) remove_entry(p);
    }
    for (auto it = aside_.rbegin(); it != aside_.rend(); ++it) {
        if (it->kept_link) {
            struct stat s1 {
            }, s2{};
            if (::lstat(it->original.c_str(), &s1) != 0) {
                platform::rename_no_replace(it->hidden, it->original);
            } else if (::lstat(it->hidden.c_str(), &s2) == 0 && s1.st_ino == s2.st_ino &&
                       s1.st_dev == s2.st_dev) {
                ::unlink(it->hidden.c_str());
            }
        } else if (!exists_no_follow(it->original)) {
            platform::rename_no_replace(it->hidden, it->original);
        }
    }
    ::close(fd_);
    fd_ = -1;
    ::unlink(journal_.c_str());
    active_ = false;
}

void JobFiles::undo(const std::vector<std::string>& lines, bool delivered) {
    struct Restore {
        stdfs::path original, hidden;
        bool kept_link;
    };
    std::vector<Restore> restores;
    std::vector<stdfs::path> sent;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string kind, a, b;
        fields >> kind >> a >> b;
        const stdfs::path pa = unescape(a);
        if (kind == "made") {
            remove_entry(pa);
        } else if (kind == "sent") {
            sent.push_back(pa);
        } else if (kind == "unsent") {
            sent.erase(std::remove(sent.begin(), sent.end(), pa), sent.end());
        } else if (kind == "encoder") {
            char* rest = nullptr;
            const long long sec = std::strtoll(b.c_str(), &rest, 10);
            if (rest != nullptr && *rest == '.') {
                struct timespec start {};
                start.tv_sec = static_cast<time_t>(sec);
                start.tv_nsec = std::strtol(rest + 1, nullptr, 10);
                for (const auto& p : upl_since(pa, start, true)) remove_entry(p);
            }
        } else if (kind == "aside" || kind == "keep") {
            restores.push_back({pa, unescape(b), kind == "keep"});
        }
    }
    if (!delivered) {
        for (const auto& p : sent) remove_entry(p);
    }
    for (auto it = restores.rbegin(); it != restores.rend(); ++it) {
        if (!exists_no_follow(it->hidden)) continue;
        if (!exists_no_follow(it->original)) {
            platform::rename_no_replace(it->hidden, it->original);
        } else if (it->kept_link) {
            struct stat s1 {
            }, s2{};
            if (::lstat(it->original.c_str(), &s1) == 0 && ::lstat(it->hidden.c_str(), &s2) == 0 &&
                s1.st_ino == s2.st_ino && s1.st_dev == s2.st_dev) {
                ::unlink(it->hidden.c_str());
            }
        }
    }
}

bool JobFiles::clean_up_interrupted(const stdfs::path& start) {
    const stdfs::path journal = start / kJournalName;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;  // not one of ours: left alone
    std::ifstream in(journal, std::ios::binary);
    std::vector<std::string> lines;
    bool delivered = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("delivered ", 0) == 0) delivered = true;
        lines.push_back(line);
    }
    undo(lines, delivered);
    ::unlink(journal.c_str());
    return true;
}

}  // namespace ulvex::services
