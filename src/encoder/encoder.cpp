// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/encoder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <system_error>

#include "encoder/about.hpp"
#include "encoder/codec.hpp"
#include "encoder/decoder_names.hpp"
#include "encoder/made_list.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInputBlocks = 512;  // code lines read at a time (31,744 bytes)
constexpr std::size_t kOutputBuffer = 1 << 15;
constexpr std::size_t kMessageBuffer = 4096;

// The entries of `dir` whose names equal `name` without regard to case, sorted.
std::vector<std::string> entries_like(const fs::path& dir, std::string_view name) {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    // cppcheck-suppress readdirCalled
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view entry = e->d_name;
        if (platform::ascii_iequals(entry, name)) found.emplace_back(entry);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

bool exists_no_follow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Output collected in a fixed buffer and handed to the sink when it is full.
class OutBuffer {
public:
    explicit OutBuffer(ByteSink& sink) : sink_(sink), buf_(new char[kOutputBuffer]) {}
    void put(std::string_view s) {
        if (s.size() > kOutputBuffer - used_) flush();
        if (s.size() > kOutputBuffer) {
            sink_.write(s.data(), s.size());
            return;
        }
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }
    // Room for n bytes (n <= kOutputBuffer), to be filled by the caller.
    char* reserve(std::size_t n) {
        if (n > kOutputBuffer - used_) flush();
        char* p = buf_.get() + used_;
        used_ += n;
        return p;
    }
    void flush() {
        if (used_ > 0) sink_.write(buf_.get(), used_);
        used_ = 0;
    }

private:
    ByteSink& sink_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
};

// The file's bytes as 62-byte blocks; the last one padded with zeros.
class Blocks {
public:
    Blocks(ByteSource& src, std::uint64_t size)
        : src_(src), left_(size), buf_(new char[kInputBlocks * kBlockBytes]) {}

    const std::uint8_t* next() {
        if (pos_ + kBlockBytes > have_) refill();
        const auto* p = reinterpret_cast<const std::uint8_t*>(buf_.get() + pos_);
        pos_ += kBlockBytes;
        return p;
    }

private:
    void refill() {
        // Only whole blocks are left in the buffer between refills.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, kInputBlocks * kBlockBytes));
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = src_.read(buf_.get() + got, want - got);
            if (n == 0) throw ReadFailure("the file ended early");
            got += n;
        }
        left_ -= got;
        const std::size_t padded = (got + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        std::memset(buf_.get() + got, 0, padded - got);
        if (padded == 0) throw ReadFailure("read past the end of the file");
        have_ = padded;
        pos_ = 0;
    }

    ByteSource& src_;
    std::uint64_t left_;
    std::unique_ptr<char[]> buf_;
    std::size_t have_ = 0;
    std::size_t pos_ = 0;
};

// Closes a descriptor and removes a temporary file unless released.
// The temporary file of a run, removed also when a signal ends the program
// while it is being written (the signal then ends it as it would have).
char g_temporary[4096];
volatile std::sig_atomic_t g_has_temporary = 0;
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ, SIGXCPU};

extern "C" void remove_temporary_and_end(int sig) {
    if (g_has_temporary != 0) ::unlink(g_temporary);
    g_has_temporary = 0;
    (void)::signal(sig, SIG_DFL);
    (void)::raise(sig);
}

struct TempFile {
    std::string path;
    platform::Fd fd;
    platform::Fd dir;
    bool unnamed = false;  // made without a name, named only when whole
    struct sigaction before[std::size(kEndingSignals)]{};
    bool guarded = false;
    // Creates the file in `folder`: without a name where the file system can,
    // else from the template `path` (mkstemp).
    void create_in(const fs::path& folder) {
        dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir && ::access("/proc/self/fd", X_OK) == 0) {
            fd.reset(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            if (fd) {
                unnamed = true;
                path.clear();
                return;
            }
        }
        create();
        if (fd) (void)add_to_made_list(dir.get(), fd.get(), {fs::path(path).filename().string()});
    }
    // Gives the file made without a name a temporary name beside the output,
    // telling the program that keeps a list of the encoder's files both names
    // first; false with errno when it cannot.
    bool name_it(const fs::path& folder, const std::string& out_name) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[6] = {};
            if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
                for (unsigned char& r : random) r = static_cast<unsigned char>(::getpid() + attempt * 7 + r);
            }
            std::string name = ".ulvex-7plus-";
            for (const unsigned char r : random) name += "abcdefghijklmnopqrstuvwxyz0123456789"[r % 36];
            (void)add_to_made_list(dir.get(), fd.get(), {name, out_name});
            sigset_t ending, old;
            sigemptyset(&ending);
            for (const int sig : kEndingSignals) sigaddset(&ending, sig);
            ::sigprocmask(SIG_BLOCK, &ending, &old);
            const bool linked =
                ::linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            const int err = errno;
            if (linked) {
                path = (folder / name).string();
                guard();
            }
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            if (linked) return true;
            if (err != EEXIST) {
                errno = err;
                return false;
            }
        }
        errno = EEXIST;
        return false;
    }
    // Creates the file from the template `path` (mkstemp).
    void create() {
        sigset_t ending, old;
        sigemptyset(&ending);
        for (const int sig : kEndingSignals) sigaddset(&ending, sig);
        ::sigprocmask(SIG_BLOCK, &ending, &old);
        fd.reset(::mkstemp(path.data()));
        if (fd) guard();
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    // With the ending signals blocked: a signal from now on removes `path`.
    void guard() {
        if (path.size() < sizeof g_temporary) {
            std::memcpy(g_temporary, path.c_str(), path.size() + 1);
            g_has_temporary = 1;
            struct sigaction remove {};
            remove.sa_handler = remove_temporary_and_end;
            sigemptyset(&remove.sa_mask);
            for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
                ::sigaction(kEndingSignals[i], nullptr, &before[i]);
                // A signal the caller chose to ignore stays ignored.
                if (before[i].sa_handler == SIG_DFL) ::sigaction(kEndingSignals[i], &remove, nullptr);
            }
            guarded = true;
        }
    }
    // The file has its final name now, or is gone: nothing left to remove.
    void forget() {
        if (guarded) {
            g_has_temporary = 0;
            for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
                if (before[i].sa_handler == SIG_DFL) ::sigaction(kEndingSignals[i], &before[i], nullptr);
            guarded = false;
        }
        path.clear();
    }
    ~TempFile() {
        fd.reset();
        if (!path.empty()) ::unlink(path.c_str());
        forget();
    }
};

// A failure: what failed, after the program's name, and on the next line what
// became of the run and what to do.
void tell_failure(Messages& out, const std::string& what, const std::string& advice) {
    out << kProgramName << ": " << what << "\n  " << advice << "\n";
}

void tell_write_failure(Messages& out, const std::string& out_name, const std::string& why) {
    tell_failure(out,
                 "cannot write '" + out_name + "' in this folder" + (why.empty() ? "" : ": " + why) + ".",
                 "Nothing was written (an existing '" + out_name +
                     "' is left as it was); check the free space and the folder's permissions.");
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string stamp_for(const struct stat& st, std::uint32_t high) {
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (::localtime_r(&t, &local) == nullptr) return stamp_text(high, 0);
    return stamp_text(high, dos_date_time(local));
}

}  // namespace

FdMessages::FdMessages(int fd) : fd_(fd), line_at_once_(::isatty(fd) == 1) {}

void FdMessages::write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kMessageBuffer || (line_at_once_ && text.find('\n') != std::string_view::npos))
        flush();
}

void FdMessages::flush() {
    // What cannot be written is dropped, as a failed write to standard output
    // is: the exit status tells the outcome.
    (void)platform::write_fully(fd_, pending_);
    pending_.clear();
}

std::size_t FdSource::read(char* buf, std::size_t n) {
    const ssize_t r = platform::read_some(fd_, buf, n);
    if (r < 0) throw ReadFailure(std::strerror(errno));
    return static_cast<std::size_t>(r);
}

void FdSink::write(const char* data, std::size_t n) {
    const int error = platform::write_fully(fd_, {data, n});
    if (error != 0) throw WriteFailure(std::strerror(error));
}

std::optional<fs::path> find_dos_path(const fs::path& folder, std::string_view name) {
    fs::path cur = folder;
    std::size_t i = 0;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) cur = "/";
    while (i <= name.size()) {
        std::size_t j = name.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = name.size();
        const std::string part(name.substr(i, j - i));
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            cur /= "..";
            continue;
        }
        if (exists_no_follow(cur / part)) {
            cur /= part;
            continue;
        }
        const auto like = entries_like(cur, part);
        if (like.empty()) return std::nullopt;
        cur /= like.front();
    }
    return cur;
}

void write_parts(const Job& job, ByteSource& in, ByteSink& out) {
    const Plan& plan = job.plan;
    const std::string bottom = expand_bottom(job.sections.bottom, job.line_end);
    const std::string_view le = job.line_end;
    OutBuffer buf(out);
    Blocks blocks(in, plan.size);

    for (std::uint64_t k = 1; k <= plan.parts; ++k) {
        buf.put(expand_top(job.sections.top, {job.names.original, k, plan.parts}, le));
        const std::uint64_t lines = plan.lines_in_part(k);
        buf.put(header_line(k, plan.parts, job.names.hdr, plan.size, lines, plan.lines_per_part));
        buf.put(le);
        if (k == 1) {
            buf.put(filename_line(job.names.original));
            buf.put(le);
        }
        for (std::uint64_t i = 0; i < lines; ++i) {
            char* line = buf.reserve(kLineBytes + le.size());
            encode_code_line(blocks.next(), static_cast<unsigned>(i % 512),
                             reinterpret_cast<std::uint8_t*>(line));
            std::memcpy(line + kLineBytes, le.data(), le.size());
        }
        buf.put(stop_line(job.names.dest_upper, k, plan.parts, job.stamp));
        buf.put(le);
        buf.put(bottom);
        if (job.terminator) {
            buf.put(*job.terminator);
            buf.put(le);
        }
    }
    buf.flush();
}

int encode(const Options& options, Messages& out, const Context& context) {
    ::tzset();
    out << banner();

    // The file to encode.
    const std::string& file = options.file;
    const auto input_path = find_dos_path(context.folder, file);
    const std::string not_found_advice =
        "Nothing was encoded; check the name (letter case does not matter) and the current folder.";
    if (!input_path) {
        tell_failure(out, quoted(file) + " not found.", not_found_advice);
        return kExitNoFile;
    }
    const platform::Fd input(::open(input_path->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!input || ::fstat(input.get(), &st) != 0) {
        if (errno == ENOENT) {
            tell_failure(out, quoted(file) + " not found.", not_found_advice);
        } else {
            tell_failure(out, "cannot open " + quoted(file) + ": " + std::strerror(errno) + ".",
                         "Nothing was encoded; check that the file can be read.");
        }
        return kExitNoFile;
    }
    if (S_ISDIR(st.st_mode)) {
        tell_failure(out, quoted(file) + " is a folder, not a file.", "Nothing was encoded; name a file.");
        return kExitNoFile;
    }

    // The output would replace the file being encoded: the file to send is
    // never touched, so nothing is written. That is the file itself under the
    // output's name, or (as DOS sees names) the file's own name in this folder
    // when it is a spelling of the output's.
    // The name the parts carry: as written, or as a DOS name in code page 437.
    const std::string base = options.dos_names ? name_to_cp437(last_component(file)) : last_component(file);
    const std::string own_output = output_name(make_names(base));
    const fs::path own_target = context.folder / own_output;
    struct stat ost {};
    bool replaces_itself =
        ::stat(own_target.c_str(), &ost) == 0 && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino;
    if (!replaces_itself && platform::ascii_iequals(input_path->filename().native(), own_output)) {
        struct stat here {
        }, there{};
        replaces_itself = ::stat(context.folder.c_str(), &here) == 0 &&
                          ::stat(input_path->parent_path().c_str(), &there) == 0 &&
                          here.st_dev == there.st_dev && here.st_ino == there.st_ino;
    }
    if (replaces_itself) {
        tell_failure(out, "the output " + quoted(own_output) + " would replace " + quoted(file) + " itself.",
                     "Nothing was encoded; give the file another name (another extension) first.");
        return kExitNoFile;
    }

    // The template.
    Template sections;
    if (options.template_file) {
        const std::string& name = *options.template_file;
        const auto path = find_dos_path(context.folder, name);
        std::FILE* f = path ? std::fopen(path->c_str(), "rb") : nullptr;
        struct stat tst {};
        const bool usable = f != nullptr && ::fstat(::fileno(f), &tst) == 0 && !S_ISDIR(tst.st_mode) &&
                            read_template(f, sections);
        // Only read from: closing it cannot lose anything.
        if (f != nullptr) (void)std::fclose(f);
        if (!usable) {
            tell_failure(
                out, "cannot read the template " + quoted(name) + " (missing, a folder, or not a template).",
                "Nothing was encoded; check the name given after -tb.");
            return kExitNoFile;
        }
    }

    if (st.st_size <= 0) {
        tell_failure(out, quoted(file) + " is empty (0 bytes).",
                     "Nothing was encoded; an empty file has no parts.");
        return kExitEmptyFile;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // Parts.
    const auto n = options.size_word ? read_size_word(*options.size_word) : std::nullopt;
    const Plan plan = plan_parts(n ? requested_part_bytes(*n) : kDefaultPartBytes, size);
    if (plan.raised) out << "Note: the part size is below one line; each part holds one line (62 bytes).\n";
    if (plan.limited) out << "Note: the part size is capped at 512 lines (31744 bytes) per part.\n";
    if (plan.parts > kMaxParts) {
        const auto fitting = smallest_fitting_size(size);
        tell_failure(out,
                     quoted(file) + " would need " + std::to_string(plan.parts) +
                         " parts at this part size; at most 255 are possible.",
                     fitting ? "Nothing was encoded; use a part size (-sb) of at least " +
                                   std::to_string(*fitting) + "."
                             : "Nothing was encoded; the file is too large even for 255 parts of 512 lines "
                               "(8094720 bytes): cut it into smaller files first.");
        return kExitTooManyParts;
    }

    Job job;
    job.plan = plan;
    job.names = make_names(base);
    if (job.names.truncated) {
        out << "Note: the name is longer than 60 characters; it is recorded as '" << job.names.original
            << "'.\n";
    }
    out << "Encoding " << quoted(file) << " (" << size << " bytes) into " << plan.parts
        << (plan.parts == 1 ? " part" : " parts") << " of up to " << plan.lines_per_part << " lines.\n";
    job.stamp = stamp_for(st, context.stamp_high);
    job.sections = std::move(sections);
    job.line_end = options.cr_only ? "\r" : "\r\n";
    job.terminator = options.terminator;

    // Written to a temporary file beside the output and renamed into place.
    const std::string out_name = output_name(job.names);
    const fs::path target = context.folder / out_name;
    // The run holds the list of the program that keeps one (see made_list.hpp);
    // a list removed meanwhile means that program's job is over.
    bool job_over = false;
    const platform::Fd folder_fd(::open(context.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const platform::Fd held_list = folder_fd ? hold_made_list(folder_fd.get(), job_over) : platform::Fd();
    if (job_over) {
        tell_write_failure(out, out_name, "the job that ran the encoder has ended");
        return kExitWriteError;
    }
    TempFile temp;
    temp.path = (context.folder / ".ulvex-7plus-XXXXXX").string();
    temp.create_in(context.folder);
    if (!temp.fd) {
        temp.forget();
        tell_write_failure(out, out_name, std::strerror(errno));
        return kExitWriteError;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temp.fd.get(), 0666 & ~mask);
    try {
        FdSource source(input.get());
        FdSink sink(temp.fd.get());
        write_parts(job, source, sink);
    } catch (const ReadFailure& e) {
        tell_failure(
            out, "reading " + quoted(file) + " failed: " + e.what() + ".",
            "Nothing was written; check the file (was it changed while it was read?) and try again.");
        return kExitWriteError;
    } catch (const WriteFailure& e) {
        tell_write_failure(out, out_name, e.what());
        return kExitWriteError;
    }
    if (temp.unnamed) {
        // Whole on disk before it has a name; a file system that cannot say
        // so (EINVAL) has nothing to wait for.
        if (::fdatasync(temp.fd.get()) != 0 && errno != EINVAL) {
            tell_write_failure(out, out_name, std::strerror(errno));
            return kExitWriteError;
        }
        if (!temp.name_it(context.folder, out_name)) {
            tell_write_failure(out, out_name, std::strerror(errno));
            return kExitWriteError;
        }
    } else {
        (void)add_to_made_list(temp.dir.get(), temp.fd.get(), {out_name});
    }
    if (const int error = temp.fd.close(); error != 0) {
        tell_write_failure(out, out_name, std::strerror(error));
        return kExitWriteError;
    }

    // The output takes the place of an older file of its own name; a file
    // under another spelling of it is someone else's and stays.
    struct stat old_output {};
    const bool replaced = ::lstat(target.c_str(), &old_output) == 0 && !S_ISDIR(old_output.st_mode);
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        tell_write_failure(out, out_name, std::strerror(errno));
        return kExitWriteError;
    }
    temp.forget();
    if (replaced) out << "Note: the existing " << quoted(out_name) << " was replaced.\n";

    if (plan.parts == 1) {
        out << "Part: " << quoted(part_file_name(job.names, 1, 1)) << ".\n";
    } else {
        out << "Parts: " << quoted(part_file_name(job.names, 1, plan.parts)) << " to "
            << quoted(part_file_name(job.names, plan.parts, plan.parts)) << ".\n";
    }
    out << "Done: all parts are in " << quoted(out_name) << ".\n";
    return kExitOk;
}

int run(const std::vector<std::string>& words, Messages& out, const Context& context) {
    for (const auto& w : words) {
        if (w == "--help" || w == "-h") {
            out << usage();
            return kExitOk;
        }
        if (w == "--version") {
            out << kProgramName << " " << version() << "\n";
            return kExitOk;
        }
    }
    Options options;
    try {
        options = parse_command_line(words);
    } catch (const UsageError& e) {
        out << banner();
        tell_failure(out, e.what(), "Nothing was encoded; 'ulvex-7plus --help' shows how to call it.");
        return kExitNoFile;
    }
    return encode(options, out, context);
}

}  // namespace ulvex::encoder
