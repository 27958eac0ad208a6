// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/job_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "encoder/made_list.hpp"
#include "encoder/naming.hpp"
#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"
#include "platform/toolkit/rename.hpp"

namespace ulvex::services {

namespace {

// The journal: its first line names the format and the start directory's
// identity; then one record a line, its fields apart by a space. Names are
// relative to the start directory; the bytes that would break a line up are
// written as %XX.
constexpr std::string_view kHeader = "ulvex-job 2";
constexpr std::string_view kAsidePrefix = ".ulvex-aside-";
// A journal larger than this is no journal of a job.
constexpr off_t kMaxJournal = 16 << 20;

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// A name of the journal: relative, each part a plain name (no "..", no ".",
// nothing empty, no NUL).
bool plain_relative(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    if (name.find('\0') != std::string::npos) return false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = name.find('/', at);
        const std::string part = name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        at = slash + 1;
    }
}

std::optional<unsigned long long> number(const std::string& s) { return platform::decimal_number(s); }

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t sp = line.find(' ', at);
        out.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
        if (sp == std::string::npos) return out;
        at = sp + 1;
    }
}

std::string id_fields(const FileId& id) {
    return std::to_string(static_cast<unsigned long long>(id.dev)) + " " +
           std::to_string(static_cast<unsigned long long>(id.ino)) + " " + std::to_string(id.generation);
}

bool is_upl(const Text& dos_name) {
    return !dos_name.empty() && dos_name.front() != '.' && platform::DosFs::wildcard_match("*.UPL", dos_name);
}

// The *.upl entries of `dir` (not folders), with their identities; through
// the DOS names when there are some.
std::vector<std::pair<std::string, FileId>> upl_entries(const stdfs::path& dir,
                                                        const platform::DosFs* names) {
    std::vector<std::pair<std::string, FileId>> found;
    auto consider = [&](const stdfs::path& p, const Text& dos_name) {
        if (!is_upl(dos_name)) return;
        if (const auto id = id_of(p)) found.emplace_back(p.filename().string(), *id);
    };
    if (names != nullptr) {
        for (const auto& m : names->entries_in(dir, "*.UPL")) consider(m.linux_path, m.name);
        return found;
    }
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        consider(it->path(), platform::DosFs::dos_name(it->path().filename()));
    return found;
}

// Removes the entry at `path` while it is one of the files `ids`.
bool remove_if_one_of(const stdfs::path& path, const std::set<FileId>& ids) {
    const auto id = id_of(path);
    return id && ids.count(*id) && remove_if_same(path, *id);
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

// Copies the file `from` into a new file in the folder `to_dir`, flushed and
// placed under `to` only when whole (for a send folder on another file
// system); `placing` is told the copy's identity before it gets its name.
int copy_whole(const stdfs::path& from, const stdfs::path& to_dir, const std::string& to,
               const std::function<void(const FileId&)>& placing) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    NewFile out;
    int err = out.create(to_dir, ".ulvex-copy-" + std::to_string(::getpid()) + "-" + to);
    char buf[65536];
    while (err == 0) {
        const ssize_t n = platform::read_some(in, buf, sizeof buf);
        if (n < 0) err = errno;
        if (n <= 0) break;
        err = platform::write_fully(out.fd(), std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(in);
    if (err == 0) err = out.write_and_sync({});
    if (err != 0) return err;
    placing(out.id());
    return out.place(to);
}

// The name a file set aside comes back under when its own is taken by now:
// "~1" (and on) before its extension.
std::string other_spelling(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::string mark = "~" + std::to_string(n);
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

// Puts back a file set aside: under its own name when that is free, else
// under another spelling of it. The name it got, or nothing.
std::optional<std::string> put_back_at(int hidden_dir, const std::string& hidden, int dir,
                                       const std::string& original) {
    for (int n = 0; n < 100; ++n) {
        const std::string name = n == 0 ? original : other_spelling(original, n);
        const int err = rename_at_no_replace(hidden_dir, hidden, dir, name);
        if (err == 0) return name;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> split_last(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// A folder of the start directory opened once for all the records that name it.
class Folders {
public:
    explicit Folders(int start) : start_(start) {}
    ~Folders() {
        for (auto& [name, fd] : open_)
            if (fd >= 0) ::close(fd);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    int of(const std::string& relative_folder) {
        auto it = open_.find(relative_folder);
        if (it == open_.end())
            it = open_.emplace(relative_folder, open_folder_at(start_, relative_folder)).first;
        return it->second;
    }

private:
    int start_;
    std::map<std::string, int> open_;
};

// The bytes of the encoder's list open on `fd` (at most a little over 1 MiB).
std::string list_bytes(int fd) {
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = platform::read_some(fd, buf, sizeof buf);
        if (n <= 0 || bytes.size() > (1u << 20)) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Removes every file the encoder's list in `dir` names while the name still
// holds the file listed; the list itself is the one made with identity `list`.
void remove_listed(int dir, const FileId& list) {
    if (dir < 0 || id_at(dir, encoder::kMadeListName) != list) return;
    const int fd = ::openat(dir, encoder::kMadeListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A run of the encoder that outlived the job ends first; the list goes
    // while it is held, so that no run starts on it afterwards.
    (void)encoder::hold_made_list_alone(fd, 10);
    for (const auto& e : encoder::parse_made_list(list_bytes(fd))) {
        const auto id = id_at(dir, e.name);
        if (id && id->dev == e.dev && id->ino == e.ino) remove_if_same(dir, e.name, *id);
    }
    remove_if_same(dir, encoder::kMadeListName, list);
    ::close(fd);
}

// --- the journal of an interrupted job, read back --------------------------------

struct Journal {
    FileId start{};
    std::vector<std::string> names;  // every name the job made or gave a file
    std::set<FileId> ids;            // the identities of the files it made
    struct Aside {
        std::string original, hidden;
        FileId id;
        bool kept_link;
    };
    std::vector<Aside> aside;
    // A message given to the send folder: under its own name there first,
    // then under its final one.
    struct Sent {
        std::string placed, final_name;
    };
    std::vector<Sent> sent;
    bool placed = false, withdrawn = false, delivered = false;
    std::optional<FileId> bbs_folder;
    struct BbsFile {
        std::string kind, name;
        FileId id;
    };
    std::vector<BbsFile> bbs;
    bool bbs_delivered = false;
    struct List {
        std::string name;
        FileId id;
    };
    std::vector<List> encoder_lists;
    // The session with a BBS: what each message's steps came to.
    struct SessionBid {
        std::string bid;
        bool ended = false, stored = false, held = false, killed = false;
        std::optional<long> number;
    };
    std::optional<std::pair<std::string, std::string>> session;  // the BBS and the callsign
    std::vector<SessionBid> session_bids;
};

// A BID of the job's own form, a callsign, a BBS as the delivery names it.
bool plain_word(const std::string& s, std::size_t longest, std::string_view also) {
    if (s.empty() || s.size() > longest) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || also.find(c) != std::string_view::npos;
    });
}

bool printable(const std::string& s, std::size_t longest) {
    return !s.empty() && s.size() <= longest &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The three numbers of an identity, from fields[at] on.
std::optional<FileId> id_from_fields(const std::vector<std::string>& fields, std::size_t at) {
    if (fields.size() < at + 3) return std::nullopt;
    const auto d = number(fields[at]), i = number(fields[at + 1]), g = number(fields[at + 2]);
    if (!d || !i || !g) return std::nullopt;
    return FileId{static_cast<dev_t>(*d), static_cast<ino_t>(*i), *g};
}

// The journal's lines read back; nothing when a line is not one of a job's.
std::optional<Journal> parse_journal(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) break;  // a record cut short: its step was never taken
        lines.push_back(bytes.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.empty()) return std::nullopt;
    Journal j;
    {
        const auto f = fields_of(lines.front());
        if (f.size() != 5 || f[0] + " " + f[1] != kHeader) return std::nullopt;
        const auto id = id_from_fields(f, 2);
        if (!id) return std::nullopt;
        j.start = *id;
    }
    auto name = [](const std::string& field) -> std::optional<std::string> {
        auto n = unescape(field);
        if (!n || !plain_relative(*n)) return std::nullopt;
        return n;
    };
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto f = fields_of(lines[k]);
        const std::string& kind = f[0];
        if (kind == "make" && f.size() == 2) {
            const auto n = name(f[1]);
            if (!n) return std::nullopt;
            j.names.push_back(*n);
        } else if (kind == "encoder-list" && f.size() == 5) {
            const auto n = name(f[1]);
            const auto id = id_from_fields(f, 2);
            if (!n || !id || split_last(*n).second != encoder::kMadeListName) return std::nullopt;
            j.names.push_back(*n);
            j.ids.insert(*id);
            j.encoder_lists.push_back({*n, *id});
        } else if (kind == "encoder" && f.size() == 1) {
        } else if (kind == "made" && f.size() == 5) {
            const auto n = name(f[1]);
            const auto id = id_from_fields(f, 2);
            if (!n || !id) return std::nullopt;
            j.names.push_back(*n);
            j.ids.insert(*id);
        } else if ((kind == "aside" || kind == "keep") && f.size() == 6) {
            const auto original = name(f[1]), hidden = name(f[2]);
            const auto id = id_from_fields(f, 3);
            if (!original || !hidden || !id) return std::nullopt;
            // The hidden name is one of the program's, beside the original.
            const auto [of, on] = split_last(*original);
            const auto [hf, hn] = split_last(*hidden);
            if (of != hf || hn.rfind(kAsidePrefix, 0) != 0) return std::nullopt;
            j.aside.push_back({*original, *hidden, *id, kind == "keep"});
        } else if (kind == "send" && f.size() == 4) {
            const auto from = name(f[1]), placed = name(f[2]), final_name = name(f[3]);
            if (!from || !placed || !final_name) return std::nullopt;
            if (split_last(*placed).first != split_last(*final_name).first) return std::nullopt;
            j.sent.push_back({*placed, *final_name});
            j.names.push_back(*placed);
        } else if (kind == "copy" && f.size() == 5) {
            const auto n = name(f[1]);
            const auto id = id_from_fields(f, 2);
            if (!n || !id) return std::nullopt;
            j.ids.insert(*id);
        } else if (kind == "placed" && f.size() == 1) {
            j.placed = true;
        } else if (kind == "withdrawn" && f.size() == 1) {
            j.withdrawn = true;
        } else if (kind == "delivered" && f.size() == 1) {
            j.delivered = true;
        } else if (kind == "bbs-folder" && f.size() == 4) {
            j.bbs_folder = id_from_fields(f, 1);
            if (!j.bbs_folder) return std::nullopt;
        } else if ((kind == "bbs-temporary" || kind == "bbs-lock" || kind == "bbs-batch") && f.size() == 5) {
            const auto n = unescape(f[1]);
            const auto id = id_from_fields(f, 2);
            // A name in the BBS folder itself.
            if (!n || !id || !plain_relative(*n) || n->find('/') != std::string::npos || !j.bbs_folder)
                return std::nullopt;
            j.bbs.push_back({kind, *n, *id});
        } else if (kind == "bbs-delivered" && f.size() == 1) {
            j.bbs_delivered = true;
        } else if (kind == "bbs-session" && f.size() == 3 && !j.session) {
            const auto target = unescape(f[1]), callsign = unescape(f[2]);
            if (!target || !callsign || !printable(*target, 300) || !plain_word(*callsign, 6, "/"))
                return std::nullopt;
            j.session.emplace(*target, *callsign);
        } else if (kind == "bbs-bid" && f.size() == 2 && j.session) {
            if (!plain_word(f[1], 12, "-_.")) return std::nullopt;
            Journal::SessionBid b;
            b.bid = f[1];
            j.session_bids.push_back(std::move(b));
        } else if (kind == "bbs-step" && f.size() == 4 && j.session) {
            auto it = std::find_if(j.session_bids.begin(), j.session_bids.end(),
                                   [&](const Journal::SessionBid& b) { return b.bid == f[1]; });
            if (it == j.session_bids.end()) return std::nullopt;
            std::optional<long> n;
            if (f[3] != "-") {
                const auto v = f[3].size() <= 9 ? number(f[3]) : std::nullopt;
                if (!v || *v == 0) return std::nullopt;
                n = static_cast<long>(*v);
            }
            const std::string& step = f[2];
            if (step == "ending") {
                it->ended = true;
            } else if (step == "stored" || step == "held") {
                it->ended = true;
                (step == "held" ? it->held : it->stored) = true;
            } else if (step == "killed") {
                it->killed = true;
            } else if (step != "sending" && step != "refused") {
                return std::nullopt;
            }
            // A step without a number keeps the one named before.
            if (n) it->number = n;
        } else {
            return std::nullopt;
        }
    }
    return j;
}

// A journal cut short before its first line: empty, or the beginning of the
// first line a job writes (its format's name, then the numbers of the start
// directory's identity) without its end.
bool no_record_yet(const std::string& bytes) {
    if (bytes.find('\n') != std::string::npos) return false;
    const std::string_view head(bytes.data(), std::min(bytes.size(), kHeader.size()));
    if (kHeader.substr(0, head.size()) != head) return false;
    if (bytes.size() <= kHeader.size()) return true;
    if (bytes[kHeader.size()] != ' ') return false;
    return bytes.find_first_not_of("0123456789 ", kHeader.size()) == std::string::npos;
}

constexpr const char* kNoteDelivered =
    "Il lavoro interrotto era stato consegnato: i suoi messaggi sono partiti.";
constexpr const char* kNoteCompleted =
    "Il lavoro interrotto era quasi consegnato: la consegna e' stata completata.";
constexpr const char* kNoteWithdrawn =
    "Il lavoro interrotto e' stato ritirato: nessun suo messaggio e' stato inviato.";
constexpr const char* kNoteKilled =
    "Il lavoro interrotto e' stato ritirato: i suoi messaggi sono stati cancellati.";
constexpr const char* kNoteElsewhere =
    "ulvex.job era di un'altra cartella (una copia?): i suoi file non sono toccati.";

}  // namespace

// --- the start lock ------------------------------------------------------------

StartLock::StartLock(const stdfs::path& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        held_ = true;  // nothing to lock; the program's own checks report the folder
        return;
    }
    const int r = platform::retry_on_eintr([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); });
    held_ = r == 0 || errno != EWOULDBLOCK;
}

StartLock::~StartLock() {
    if (fd_ >= 0) ::close(fd_);
}

// --- the running job -------------------------------------------------------------

JobFiles::JobFiles(stdfs::path start, stdfs::path work, const platform::DosFs* names)
    : start_(std::move(start)), work_(std::move(work)), journal_(start_ / kJournalName), names_(names) {}

JobFiles::~JobFiles() { end(); }

std::string JobFiles::relative(const stdfs::path& p) const {
    std::string r = p.lexically_normal().lexically_relative(start_.lexically_normal()).string();
    if (!plain_relative(r)) raise_error(ErrorNumber::path_file_access_error);
    return r;
}

void JobFiles::begin() {
    if (active_) return;
    struct stat st {};
    if (::stat(start_.c_str(), &st) != 0) raise_error(ErrorNumber::path_file_access_error);
    const FileId start_id{st.st_dev, st.st_ino, 0};
    (void)relative(work_ / "x");  // the work folder lies in the start directory
    const std::string header = std::string(kHeader) + " " + id_fields(start_id) + "\n";
    // The journal gets its name only with its first line on disk, where files
    // can be made without a name: a stop at any moment leaves none, or a whole one.
    int err = 0;
    if (::access("/proc/self/fd", X_OK) == 0)
        fd_ = ::open(start_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        err = platform::write_fully(fd_, header);
        if (err == 0 && ::fdatasync(fd_) != 0) err = errno;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (err == 0 && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, journal_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            err = errno;
        // Appended to from here on.
        if (err == 0 && ::fcntl(fd_, F_SETFL, O_APPEND) != 0) err = errno;
        if (err != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    } else {
        fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) err = errno;
    }
    if (fd_ < 0)
        raise_error(err == ENOSPC || err == EDQUOT ? ErrorNumber::disk_full
                    : err == EEXIST                ? ErrorNumber::permission_denied
                                                   : ErrorNumber::path_file_access_error);
    const bool header_written = fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) > 0;
    journal_id_ = id_of_fd(fd_).value_or(FileId{});
    active_ = true;
    delivered_ = false;
    names_made_.clear();
    names_made_index_.clear();
    ids_made_.clear();
    aside_.clear();
    before_encoder_.clear();
    encoder_ran_ = output_known_ = false;
    output_.reset();
    encoder_list_.reset();
    if (!header_written) record(std::string(kHeader) + " " + id_fields(start_id));
    // The journal's own name on disk before anything it tells of.
    (void)sync_folder(start_);
}

void JobFiles::record(const std::string& line, Flush when) {
    if (!active_) return;
    const std::string bytes = line + "\n";
    int err = platform::write_fully(fd_, bytes);
    if (err == 0) unflushed_ = true;
    if (err == 0 && when == Flush::now) err = flush_journal();
    if (err != 0)
        raise_error(err == ENOSPC || err == EDQUOT ? ErrorNumber::disk_full : ErrorNumber::device_io_error);
}

int JobFiles::flush_journal() {
    if (!unflushed_) return 0;
    if (::fdatasync(fd_) != 0) return errno;
    unflushed_ = false;
    return 0;
}

void JobFiles::flush() {
    if (!active_) return;
    if (const int err = flush_journal(); err != 0)
        raise_error(err == ENOSPC || err == EDQUOT ? ErrorNumber::disk_full : ErrorNumber::device_io_error);
}

stdfs::path JobFiles::hidden_name() {
    for (;;) {
        stdfs::path p = work_ / (std::string(kAsidePrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter_++));
        if (!id_of(p) && !stdfs::is_directory(stdfs::symlink_status(p))) return p;
    }
}

void JobFiles::aside_one(const stdfs::path& original, bool kept_link) {
    const auto id = id_of(original);
    if (!id) return;
    const stdfs::path hidden = hidden_name();
    record(std::string(kept_link ? "keep " : "aside ") + escape(relative(original)) + " " +
           escape(relative(hidden)) + " " + id_fields(*id));
    if (kept_link) {
        // A file system without hard links keeps nothing: the bundled encoder
        // refuses to write over the file it reads in any case.
        if (::link(original.c_str(), hidden.c_str()) == 0) aside_.push_back({original, hidden, *id, true});
        return;
    }
    const int err = platform::rename_no_replace(original, hidden);
    if (err != 0)
        raise_error(err == EACCES || err == EPERM || err == EROFS ? ErrorNumber::path_file_access_error
                                                                  : ErrorNumber::permission_denied);
    aside_.push_back({original, hidden, *id, false});
}

void JobFiles::set_aside(const Text& pattern, const std::string& except) {
    std::vector<stdfs::path> matches;
    auto consider = [&](const stdfs::path& p, const Text& dos_name) {
        const std::string name = p.filename().string();
        if (name == except || name.front() == '.') return;
        if (!platform::DosFs::wildcard_match(pattern, dos_name)) return;
        if (id_of(p)) matches.push_back(p);
    };
    if (names_ != nullptr) {
        for (const auto& m : names_->entries_in(work_, pattern)) consider(m.linux_path, m.name);
    } else {
        std::error_code ec;
        for (stdfs::directory_iterator it(work_, ec), end; !ec && it != end; it.increment(ec))
            consider(it->path(), platform::DosFs::dos_name(it->path().filename()));
    }
    for (const auto& m : matches) aside_one(m, false);
}

void JobFiles::keep(const std::string& name) { aside_one(work_ / name, true); }

void JobFiles::will_make(const std::string& name) {
    const stdfs::path p = work_ / name;
    record("make " + escape(relative(p)), Flush::later);
    names_made_.push_back(p);
    names_made_index_.insert(p.native());
}

void JobFiles::made(const std::string& name) {
    if (const auto id = id_of(work_ / name)) made(name, *id);
}

void JobFiles::made(const std::string& name, const FileId& id) {
    const stdfs::path p = work_ / name;
    record("made " + escape(relative(p)) + " " + id_fields(id), Flush::later);
    if (names_made_index_.insert(p.native()).second) names_made_.push_back(p);
    ids_made_.insert(id);
}

void JobFiles::make_encoder_list() {
    const stdfs::path p = work_ / encoder::kMadeListName;
    // A file of the operator's under the list's name is set aside first: the
    // encoder writes only into the job's own list.
    if (id_of(p)) aside_one(p, false);
    NewFile list;
    if (list.create(work_, std::string(encoder::kMadeListName) + "-" + std::to_string(::getpid())) != 0)
        return;
    // Recorded under its name before it has it (or, where files cannot be
    // made without a name, under the name it shows meanwhile too).
    if (!list.visible_name().empty()) {
        const stdfs::path shown = work_ / list.visible_name();
        record("made " + escape(relative(shown)) + " " + id_fields(list.id()));
        if (names_made_index_.insert(shown.native()).second) names_made_.push_back(shown);
    }
    record("encoder-list " + escape(relative(p)) + " " + id_fields(list.id()));
    if (names_made_index_.insert(p.native()).second) names_made_.push_back(p);
    ids_made_.insert(list.id());
    if (list.place(encoder::kMadeListName) == 0) encoder_list_ = list.id();
}

void JobFiles::encoder_starts(const Text& file) {
    if (active_ && !encoder_list_) make_encoder_list();
    record("encoder");
    before_encoder_.clear();
    for (auto& entry : upl_entries(work_, names_)) before_encoder_.insert(std::move(entry));
    encoder_file_ = platform::cp437::to_utf8(file);
    encoder_ran_ = true;
    output_known_ = false;
    output_.reset();
}

std::vector<std::string> JobFiles::encoder_outputs() {
    std::vector<std::string> names;
    if (!encoder_ran_) return names;
    if (!output_known_) {
        output_known_ = true;
        const auto entries = upl_entries(work_, names_);
        std::set<FileId> kept;
        for (const auto& a : aside_)
            if (a.kept_link) kept.insert(a.id);
        std::vector<std::pair<std::string, FileId>> fresh;
        for (const auto& e : entries) {
            if (!before_encoder_.count(e) && !kept.count(e.second)) fresh.push_back(e);
        }
        if (fresh.size() == 1) {
            output_ = fresh.front();
        } else if (fresh.size() > 1 && !encoder_file_.empty()) {
            // The name the encoder gives its output.
            const Text expected = platform::DosFs::fold_name(platform::DosFs::dos_name(
                encoder::output_name(encoder::make_names(encoder::last_component(encoder_file_)))));
            for (const auto& e : fresh) {
                if (platform::DosFs::fold_name(platform::DosFs::dos_name(e.first)) == expected) output_ = e;
            }
        }
        if (output_) {
            const stdfs::path p = work_ / output_->first;
            record("made " + escape(relative(p)) + " " + id_fields(output_->second));
            names_made_.push_back(p);
            names_made_index_.insert(p.native());
            ids_made_.insert(output_->second);
            // Nothing else the output's pattern matches is in the way of what
            // is done with the output: every other *.upl file but the file to
            // send is set aside until the job ends.
            for (const auto& e : entries) {
                if (e == *output_ || kept.count(e.second)) continue;
                if (id_of(work_ / e.first) == e.second) aside_one(work_ / e.first, false);
            }
        }
    }
    if (output_ && id_of(work_ / output_->first) == output_->second) names.push_back(output_->first);
    return names;
}

std::vector<std::string> JobFiles::encoder_listed() const {
    std::vector<std::string> names;
    if (!encoder_list_) return names;
    const platform::Fd dir(::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || id_at(dir.get(), encoder::kMadeListName) != *encoder_list_) return names;
    const platform::Fd fd(
        ::openat(dir.get(), encoder::kMadeListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return names;
    for (const auto& e : encoder::parse_made_list(list_bytes(fd.get()))) {
        const auto id = id_at(dir.get(), e.name);
        if (id && id->dev == e.dev && id->ino == e.ino &&
            std::find(names.begin(), names.end(), e.name) == names.end())
            names.push_back(e.name);
    }
    return names;
}

DeliveryProblem JobFiles::deliver(const stdfs::path& send, const std::vector<std::string>& messages) {
    std::vector<Placed> placed;
    auto take_back = [&] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            const stdfs::path& at = it->renamed ? it->final_name : it->placed;
            if (it->copy) {
                remove_if_same(at, *it->copy);
            } else {
                platform::rename_no_replace(at, it->from);
            }
        }
        placed.clear();
    };

    struct stat st {};
    if (::stat(send.c_str(), &st) != 0) return problem_of(errno);
    if (!S_ISDIR(st.st_mode)) return DeliveryProblem::no_folder;
    for (const auto& name : messages) {
        if (id_of(send / name) || id_of(send / (name.substr(0, 8) + ".txt")) ||
            stdfs::is_directory(stdfs::symlink_status(send / name)))
            return DeliveryProblem::name_taken;
    }
    // A record that cannot be written stops the delivery: what was moved goes back.
    try {
        return deliver_placed(send, messages, placed, take_back);
    } catch (const RunError&) {
        take_back();
        throw;
    }
}

DeliveryProblem JobFiles::deliver_placed(const stdfs::path& send, const std::vector<std::string>& messages,
                                         std::vector<Placed>& placed,
                                         const std::function<void()>& take_back) {
    // Every message into the send folder under its own name, whole and on
    // disk: the packet program takes only *.txt. The journal tells of all the
    // moves before the first is made, and every message is on disk before any
    // is moved.
    std::vector<Placed> planned;
    for (const auto& name : messages) {
        Placed p{work_ / name, send / name, send / (name.substr(0, 8) + ".txt"), std::nullopt};
        record("send " + escape(relative(p.from)) + " " + escape(relative(p.placed)) + " " +
                   escape(relative(p.final_name)),
               Flush::later);
        sent_.push_back(p.placed);
        sent_.push_back(p.final_name);
        planned.push_back(std::move(p));
    }
    flush();
    // Each file by itself: a flush of the whole file system would also wait
    // for whatever else is being written to the disk.
    for (const auto& p : planned) {
        int err = 0;
        if (const int fd = ::open(p.from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            if (::fsync(fd) != 0) err = errno;
            ::close(fd);
        } else {
            err = errno;
        }
        if (err != 0) return problem_of(err);
    }
    for (auto& p : planned) {
        int err = platform::rename_no_replace(p.from, p.placed);
        if (err == EXDEV) {
            err = copy_whole(p.from, send, p.placed.filename().string(), [&](const FileId& id) {
                record("copy " + escape(relative(p.placed)) + " " + id_fields(id));
                ids_made_.insert(id);
                p.copy = id;
            });
        }
        if (err != 0) {
            take_back();
            return problem_of(err);
        }
        placed.push_back(std::move(p));
    }
    if (const int err = sync_folder(send); err != 0) {
        take_back();
        return problem_of(err);
    }
    // All of them are there whole: each given its last name, one after the other.
    record("placed");
    for (auto& p : placed) {
        const int err = platform::rename_no_replace(p.placed, p.final_name);
        if (err != 0) {
            record("withdrawn");
            take_back();
            return problem_of(err);
        }
        p.renamed = true;
    }
    (void)sync_folder(send);
    for (const auto& p : placed) {
        if (p.copy) {
            remove_if_one_of(p.from, ids_made_);
        }
    }
    record("delivered");
    delivered_ = true;
    return DeliveryProblem::none;
}

void JobFiles::bbs_folder(const stdfs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    record("bbs-folder " + id_fields(FileId{st.st_dev, st.st_ino, 0}));
}

void JobFiles::bbs_file(BbsFile kind, const std::string& name, const FileId& id) {
    if (kind == BbsFile::delivered) {
        record("bbs-delivered");
        delivered_ = true;
        return;
    }
    const char* word = kind == BbsFile::temporary ? "bbs-temporary "
                       : kind == BbsFile::lock    ? "bbs-lock "
                                                  : "bbs-batch ";
    record(word + escape(name) + " " + id_fields(id));
}

void JobFiles::bbs_session(const std::string& target, const Text& callsign, const std::vector<Text>& bids) {
    record("bbs-session " + escape(target) + " " + escape(callsign), Flush::later);
    for (const auto& bid : bids) record("bbs-bid " + escape(bid), Flush::later);
    flush();
}

void JobFiles::bbs_step(const Text& bid, const std::string& step, std::optional<long> number) {
    record("bbs-step " + escape(bid) + " " + step + " " + (number ? std::to_string(*number) : "-"));
}

void JobFiles::end() {
    if (!active_) return;
    // The messages taken back from the send folder (a copy there is removed;
    // one moved there still holds its identity of when it was made).
    if (!delivered_) {
        for (const auto& p : sent_) {
            remove_if_one_of(p, ids_made_);
        }
    }
    if (encoder_list_) {
        const int dir = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        remove_listed(dir, *encoder_list_);
        if (dir >= 0) ::close(dir);
        encoder_list_.reset();
    }
    for (auto it = names_made_.rbegin(); it != names_made_.rend(); ++it) {
        remove_if_one_of(*it, ids_made_);
    }
    for (auto it = aside_.rbegin(); it != aside_.rend(); ++it) {
        const auto there = id_of(it->original);
        if (it->kept_link && there == it->id) {
            remove_if_same(it->hidden, it->id);  // the second link only
            continue;
        }
        if (id_of(it->hidden) != it->id) continue;
        const stdfs::path folder = it->hidden.parent_path();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        put_back_at(dir, it->hidden.filename(), dir, it->original.filename());
        ::close(dir);
    }
    ::close(fd_);
    fd_ = -1;
    remove_if_same(journal_, journal_id_);
    active_ = false;
    sent_.clear();
}

// --- an interrupted job ----------------------------------------------------------

Recovered JobFiles::clean_up_interrupted(const stdfs::path& start, const stdfs::path& bbs_folder) {
    Recovered out;
    const int start_fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_fd < 0) return out;
    struct stat st {};
    if (::fstatat(start_fd, kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(start_fd);
        return out;
    }
    // Read without following a link and without waiting on anything that is
    // not a file.
    std::string bytes;
    bool readable = false;
    if (S_ISREG(st.st_mode) && st.st_size <= kMaxJournal) {
        const int fd = ::openat(start_fd, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat fst {};
        if (fd >= 0 && ::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode)) {
            readable = true;
            char buf[65536];
            for (;;) {
                const ssize_t n = platform::read_some(fd, buf, sizeof buf);
                if (n < 0) readable = false;
                if (n <= 0) break;
                bytes.append(buf, static_cast<std::size_t>(n));
                if (bytes.size() > static_cast<std::size_t>(kMaxJournal)) {
                    readable = false;
                    break;
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }
    if (readable && no_record_yet(bytes)) {
        // The program's own journal, stopped before its first line was whole:
        // the job had done nothing yet.
        ::unlinkat(start_fd, kJournalName, 0);
        ::close(start_fd);
        return out;
    }
    const std::optional<Journal> parsed = readable ? parse_journal(bytes) : std::nullopt;
    if (!parsed) {
        // Not a job's journal: set aside as it is, and nothing it says is done.
        out.found = Recovered::Found::unreadable;
        for (int n = 1; n < 100; ++n) {
            const std::string name = n == 1 ? std::string(kUnreadableJournalName)
                                            : std::string(kUnreadableJournalName) + "." + std::to_string(n);
            const int err = rename_at_no_replace(start_fd, kJournalName, start_fd, name);
            if (err == 0) {
                out.note = "ulvex.job non e' il registro di un lavoro: messo da parte come " + name + ".";
                break;
            }
            if (err != EEXIST) {
                out.note = "ulvex.job non e' il registro di un lavoro e non si puo' mettere da parte.";
                break;
            }
        }
        ::close(start_fd);
        return out;
    }
    const Journal& j = *parsed;
    struct stat sst {};
    const bool same_start = ::fstat(start_fd, &sst) == 0 && FileId{sst.st_dev, sst.st_ino, 0} == j.start;
    Folders folders(start_fd);
    auto at = [&](const std::string& relative) -> std::pair<int, std::string> {
        const auto [folder, name] = split_last(relative);
        return {folders.of(folder), name};
    };
    auto remove_ours = [&](const std::string& relative) {
        const auto [dir, name] = at(relative);
        if (dir < 0) return;
        const auto id = id_at(dir, name);
        if (id && j.ids.count(*id)) remove_if_same(dir, name, *id);
    };

    // The delivery into the send folder: whole messages whose last renames
    // were cut short get them now; a delivery that was not that far is taken
    // back.
    bool delivered = j.delivered;
    bool completed = false;
    if (!j.delivered && j.placed && !j.withdrawn && same_start) {
        for (const auto& s : j.sent) {
            const auto [dir, placed] = at(s.placed);
            const auto final_name = split_last(s.final_name).second;
            if (dir < 0) continue;
            const auto id = id_at(dir, placed);
            if (id && j.ids.count(*id)) {
                if (rename_at_no_replace(dir, placed, dir, final_name) == 0) completed = true;
            }
        }
        delivered = true;
    }
    if (!delivered) {
        for (const auto& s : j.sent) {
            remove_ours(s.placed);
            remove_ours(s.final_name);
        }
    }
    // The BBS: its batch is the BBS's once in place; the job's lock and a
    // batch not yet in place go.
    bool bbs_delivered = j.bbs_delivered;
    if (j.bbs_folder && !bbs_folder.empty()) {
        const int dir = ::open(bbs_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat bst {};
        if (dir >= 0 && ::fstat(dir, &bst) == 0 && FileId{bst.st_dev, bst.st_ino, 0} == *j.bbs_folder) {
            for (const auto& b : j.bbs) {
                if (b.kind == "bbs-batch") {
                    if (id_at(dir, b.name) == b.id) bbs_delivered = true;
                } else {
                    remove_if_same(dir, b.name, b.id);
                }
            }
        }
        if (dir >= 0) ::close(dir);
    }
    // What the encoder made, as its list tells, before the list itself goes.
    for (const auto& list : j.encoder_lists) remove_listed(at(list.name).first, list.id);
    for (auto it = j.names.rbegin(); it != j.names.rend(); ++it) {
        bool sent_name = false;
        for (const auto& s : j.sent)
            if (s.placed == *it || s.final_name == *it) sent_name = true;
        if (!sent_name) remove_ours(*it);
    }
    // The operator's files set aside come back; a second link of a file that
    // is still in its place goes.
    for (auto it = j.aside.rbegin(); it != j.aside.rend(); ++it) {
        const auto [hdir, hidden] = at(it->hidden);
        const auto [dir, original] = at(it->original);
        if (hdir < 0 || dir < 0 || !id_at(hdir, hidden)) continue;
        if (it->kept_link && id_at(dir, original) == it->id) {
            remove_if_same(hdir, hidden, it->id);
            continue;
        }
        put_back_at(hdir, hidden, dir, original);
    }
    ::unlinkat(start_fd, kJournalName, 0);
    ::close(start_fd);

    // What the session may have left on the BBS: every message whose text was
    // ended and that was not killed after.
    SessionLeft left;
    bool session_killed = false;  // messages of the session were stored, and killed again
    if (j.session && same_start) {
        left.target = j.session->first;
        left.callsign = j.session->second;
        for (const auto& b : j.session_bids) {
            session_killed = session_killed || b.killed;
            if (!b.ended || b.killed) continue;
            const auto state = b.held     ? SessionMessage::State::held
                               : b.stored ? SessionMessage::State::taken
                                          : SessionMessage::State::perhaps;
            left.messages.push_back({b.bid, state, b.number});
        }
    }

    if (!same_start) {
        out.found = Recovered::Found::withdrawn;
        out.note = kNoteElsewhere;
    } else if (!left.messages.empty()) {
        out.found = Recovered::Found::on_bbs;
        out.note = "Il lavoro interrotto ha lasciato " + std::to_string(left.messages.size()) +
                   " messaggi sulla BBS: vanno cancellati.";
        out.session = std::move(left);
    } else if (delivered || bbs_delivered) {
        out.found = Recovered::Found::delivered;
        out.note = completed ? kNoteCompleted : kNoteDelivered;
    } else {
        out.found = Recovered::Found::withdrawn;
        out.note = session_killed ? kNoteKilled : kNoteWithdrawn;
    }
    return out;
}

}  // namespace ulvex::services
