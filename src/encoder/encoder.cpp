// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/encoder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "encoder/about.hpp"
#include "encoder/codec.hpp"
#include "encoder/decoder_names.hpp"
#include "encoder/made_file.hpp"
#include "encoder/modes.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace fs = std::filesystem;

namespace {

// Encodes one input file into 7PLUS text parts, written as separate files or as one joined file.
// run() chooses between help, version and encoding; encode() resolves the names, makes its checks,
// plans the cut, fills a Job and passes it with an FdSource and a PartFiles to write_parts().
// There Blocks supplies the input in 62-byte pieces, and OutBuffer gathers the finished text for
// the sink that begin() returned for the part. Text for a sink that closes must be flushed before
// end(), which closes and names the file. Read, write and naming failures travel up as exceptions,
// and encode() turns them into a message and an exit status.
constexpr std::size_t kInputBlocks = 512;  // code lines read at a time (31,744 bytes)
constexpr std::size_t kOutputBuffer = 1 << 15;
constexpr std::size_t kMessageBuffer = 4096;

// The entries of `dir` whose names equal `name` without regard to case, sorted.
std::vector<std::string> entries_like(const fs::path& dir, std::string_view name) {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened gives the same empty list as one without a match, so the
    // caller sees "not found" in both cases.
    if (d == nullptr) return found;
    // cppcheck-suppress readdirCalled
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view entry = e->d_name;
        if (platform::ascii_iequals(entry, name)) found.emplace_back(entry);
    }
    ::closedir(d);
    // readdir() gives entries in no fixed order; sorting makes the choice of the first match the
    // same on each run. The order is by byte, so "README" comes before "Readme" and "readme".
    std::sort(found.begin(), found.end());
    return found;
}

// Uses lstat(), so a symbolic link counts as existing even when its target is gone.
bool exists_no_follow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Output collected in a fixed buffer and handed to the sink when it is full.
class OutBuffer {
public:
    explicit OutBuffer(ByteSink& sink) : sink_(&sink), buf_(new char[kOutputBuffer]) {}
    // Writes what is gathered to the sink so far and goes on with `sink`.
    void use(ByteSink& sink) {
        // When the sink changes, what is gathered goes to the old one first. If the old sink has
        // been destroyed by now, the buffer must already be empty, because flush() touches the
        // sink only when it holds bytes; write_parts() sees to that by flushing before end().
        if (&sink == sink_) return;
        flush();
        sink_ = &sink;
    }
    void put(std::string_view s) {
        // Flushing before the size check below keeps the order of the output: a text larger than
        // the whole buffer goes straight to the sink, behind everything that was put earlier.
        if (s.size() > kOutputBuffer - used_) flush();
        if (s.size() > kOutputBuffer) {
            sink_->write(s.data(), s.size());
            return;
        }
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }
    // Room for n bytes (n <= kOutputBuffer), to be filled by the caller.
    char* reserve(std::size_t n) {
        // The n bytes count as used from here on, so the caller must fill them before the next
        // call that can flush, or unset bytes reach the sink. The pointer is good only until then,
        // as a flush starts the buffer again at its beginning.
        if (n > kOutputBuffer - used_) flush();
        char* p = buf_.get() + used_;
        used_ += n;
        return p;
    }
    // There is no destructor that does this: bytes still gathered when an exception passes through
    // are dropped, and a normal end needs an explicit flush.
    void flush() {
        if (used_ > 0) sink_->write(buf_.get(), used_);
        used_ = 0;
    }

private:
    ByteSink* sink_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
};

// The file's bytes as 62-byte blocks; the last one padded with zeros.
class Blocks {
public:
    // `size` is the length that the caller measured before reading. No more than that is read, so
    // bytes appended to the file meanwhile are ignored, and a file that has shrunk ends in
    // ReadFailure.
    Blocks(ByteSource& src, std::uint64_t size)
        : src_(src), left_(size), buf_(new char[kInputBlocks * kBlockBytes]) {}

    // The pointer leads into the shared buffer and holds only until a later call refills it, so
    // each block must be used before the next is asked for.
    const std::uint8_t* next() {
        // Both positions start at 0, so the first call refills as well.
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
        // A source may return fewer bytes than asked for, so the loop goes on until the whole
        // amount is there; 0 bytes before that means the file is now shorter than its measured
        // size.
        while (got < want) {
            const std::size_t n = src_.read(buf_.get() + got, want - got);
            if (n == 0) throw ReadFailure("the file ended early");
            got += n;
        }
        left_ -= got;
        // Rounds up to whole blocks: with 100 bytes got, (100 + 61) / 62 * 62 = 124, so 24 zeros
        // follow the data. This always fits, because the buffer itself is a whole number of blocks
        // long.
        const std::size_t padded = (got + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        std::memset(buf_.get() + got, 0, padded - got);
        // Nothing was left to read, so there is no block to hand out. Without this, next() would
        // return old bytes from the buffer.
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

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

// Joins the caller's `high` value with the file's modification time in local time. When the time
// cannot be broken down, the low half is 0 and the run goes on.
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
    // On a terminal a line break sends the text at once, so progress is seen as it happens; for a
    // file or a pipe the text waits until 4096 bytes are gathered or flush() is called.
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
    // Only a negative result is a failure. 0 passes through as the end of the file, and Blocks
    // decides whether that came too early.
    if (r < 0) throw ReadFailure(std::strerror(errno));
    return static_cast<std::size_t>(r);
}

void FdSink::write(const char* data, std::size_t n) {
    const int error = platform::write_fully(fd_, {data, n});
    // write_fully() returns the error number itself, with 0 for success, so errno is not consulted
    // here.
    if (error != 0) throw WriteFailure(std::strerror(error));
}

// Walks the name one component at a time, with '/' and '\' both as separators. With
// "DOCS\readme.txt" and a file docs/README.TXT, "DOCS" finds "docs" and then "readme.txt" finds
// "README.TXT". An empty name gives `folder` itself, and a component without a match ends the
// search with nullopt.
std::optional<fs::path> find_dos_path(const fs::path& folder, std::string_view name) {
    fs::path cur = folder;
    std::size_t i = 0;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) cur = "/";
    while (i <= name.size()) {
        std::size_t j = name.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = name.size();
        const std::string part(name.substr(i, j - i));
        i = j + 1;
        // Empty components come from a leading, doubled or trailing separator and change nothing.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            cur /= "..";
            continue;
        }
        // The exact spelling wins over one that differs in case, so two files whose names differ
        // only in case can each still be reached.
        if (exists_no_follow(cur / part)) {
            cur /= part;
            continue;
        }
        const auto like = entries_like(cur, part);
        if (like.empty()) return std::nullopt;
        // Only the first match in sorted order is followed. If a later component is missing below
        // it, the search does not come back to try another match.
        cur /= like.front();
    }
    return cur;
}

// Builds what replaces the template's top when a send text is given: that text, then the original
// name and the part numbers in hex, on the same line or on one of their own. Part 10 of 26 ends in
// " 0A/1A".
std::string send_lines(const Job& job, std::uint64_t part) {
    if (!job.send) return {};
    const PartContext ctx{job.names.original, part, job.plan.parts};
    char numbers[48];  // two numbers of at most 16 hex digits: never cut
    (void)std::snprintf(numbers, sizeof numbers, " %02llX/%02llX", static_cast<unsigned long long>(part),
                        static_cast<unsigned long long>(job.plan.parts));
    std::string out = expand_top(*job.send, ctx, job.line_end);
    out += job.send_two_lines ? job.line_end : std::string(" ");
    out += job.names.original;
    out += numbers;
    out += job.line_end;
    return out;
}

namespace {

// Every part to the one sink.
class OneSink : public PartOutput {
public:
    explicit OneSink(ByteSink& sink) : sink_(sink) {}
    // The sink is the same for each part, so OutBuffer::use() returns at once and the text of
    // several parts can share one buffer load.
    ByteSink& begin(std::uint64_t /*part*/) override { return sink_; }
    void end(std::uint64_t /*part*/) override {}
    bool closes(std::uint64_t /*part*/) const override { return false; }

private:
    ByteSink& sink_;
};

}  // namespace

void write_parts(const Job& job, ByteSource& in, ByteSink& out) {
    OneSink one(out);
    write_parts(job, in, one);
}

// Writes the wanted parts in rising order, each as top, header, code lines, stop line, bottom and
// optional terminator or gap. For each part written, begin() comes first and end() last. An
// exception from the source, the sink or `out` leaves at once, without a call of end() for the
// part in work.
void write_parts(const Job& job, ByteSource& in, PartOutput& out) {
    const Plan& plan = job.plan;
    const std::string_view le = job.line_end;
    Blocks blocks(in, plan.size);
    std::unique_ptr<OutBuffer> out_buffer;
    // The bottom and the last line name the parts as the header does.
    const std::string_view short_name = job.names.hdr;

    for (std::uint64_t k = 1; k <= plan.parts; ++k) {
        const std::uint64_t lines = plan.lines_in_part(k);
        if (!job.writes(k)) {
            // The source is read only forwards, so the blocks of a part that is not wanted must
            // still be consumed; otherwise the next part would encode the wrong bytes.
            for (std::uint64_t i = 0; i < lines; ++i) (void)blocks.next();
            continue;
        }
        ByteSink& sink = out.begin(k);
        if (out_buffer) {
            out_buffer->use(sink);
        } else {
            // Made at the first part that is written, because the buffer needs a sink from the
            // start; later parts reuse its memory through use().
            out_buffer = std::make_unique<OutBuffer>(sink);
        }
        OutBuffer& buf = *out_buffer;
        if (job.send) {
            buf.put(send_lines(job, k));
        } else {
            buf.put(expand_top(job.sections.top, {job.names.original, k, plan.parts}, le));
        }
        buf.put(header_line(k, plan.parts, job.names.hdr, plan.size, lines, plan.lines_per_part));
        buf.put(le);
        // The line with the long name stands only in part 1, so a run that leaves out part 1
        // writes it nowhere.
        if (k == 1) {
            buf.put(filename_line(long_name_of(job.names)));
            buf.put(le);
        }
        for (std::uint64_t i = 0; i < lines; ++i) {
            // Room for the code line and its line end is taken in one piece, so the line is
            // encoded straight into the buffer without a copy between.
            char* line = buf.reserve(kLineBytes + le.size());
            encode_code_line(blocks.next(), static_cast<unsigned>(i % 512),
                             reinterpret_cast<std::uint8_t*>(line));
            std::memcpy(line + kLineBytes, le.data(), le.size());
        }
        buf.put(stop_line(job.names.dest_upper, k, plan.parts, job.stamp));
        buf.put(le);
        const PartContext named{short_name, k, plan.parts};
        buf.put(expand_top(job.sections.bottom, named, le));
        if (job.terminator) {
            buf.put(expand_top(*job.terminator, named, le));
            buf.put(le);
        }
        if (job.gap_after_part) {
            buf.put(le);
            buf.put(le);
        }
        // Must come before end(): that call may destroy the sink and give the file its name, and
        // bytes still in the buffer would then be missing from it.
        if (out.closes(k)) buf.flush();
        out.end(k);
    }
    // Serves outputs that never close a part, such as OneSink. The pointer is still empty when no
    // part was written.
    if (out_buffer) out_buffer->flush();
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both must agree.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that 7PLUS gives its own output: .pXX (two hex digits), .7pl, .upl.
bool is_part_name(const std::string& name) {
    const std::string ext = extension_of(name);
    if (ext == ".7pl" || ext == ".upl") return true;
    // The dot counts as part of the extension, so ".p0a" has size 4 and its digits stand at 2 and
    // 3; ".p1" is too short. The size is tested first, which keeps the indexes in range.
    return ext.size() == 4 && ext[1] == 'p' && std::isxdigit(static_cast<unsigned char>(ext[2])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(ext[3])) != 0;
}

// Whether the open file holds a 7PLUS header line near its start.
bool holds_parts(int fd) {
    std::string head(1 << 16, '\0');
    // pread() leaves the file's position alone, so the encoding that may follow on the same
    // descriptor still starts at byte 0. A failed read counts as "no parts".
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    return head.find(" go_7+. ") != std::string::npos;
}

// The template's file: as named (in the output folder when SECOND gives one and
// the name has no folder), or for a -tb without a name FILE's own NAME.def, else
// format.def. `joins` is set when FILE's own template is used.
std::optional<fs::path> template_path(const Options& o, const std::string& file, const Context& context,
                                      std::string& shown, bool& joins) {
    const fs::path where = o.second ? context.folder / *o.second : context.folder;
    if (o.template_file) {
        // `shown` is set even when the file is not found, as the caller's failure message needs
        // the name.
        shown = *o.template_file;
        const bool bare = shown.find_first_of("\\/") == std::string::npos;
        return find_dos_path(o.second && bare ? where : context.folder, shown);
    }
    const std::string base = last_component(file);
    const auto dot = base.rfind('.');
    // Only a dot in the last component is cut: "in/notes.txt" gives "in/notes.def", and
    // "a.b/readme" gives "a.b/readme.def".
    const std::string own = file.substr(0, file.size() - base.size()) +
                            (dot == std::string::npos ? base : base.substr(0, dot)) + ".def";
    if (auto p = find_dos_path(context.folder, own); p && !is_folder(*p)) {
        shown = own;
        joins = true;
        return p;
    }
    shown = "format.def";
    return find_dos_path(where, shown);
}

// The part files (or the joined file), each made as a MadeFile beside its own
// name and given that name when whole.
class PartFiles : public PartOutput {
public:
    PartFiles(const Job& job, const fs::path& dir, std::string stem, bool joined, bool overwrite,
              const Context& context)
        : job_(job),
          dir_(dir),
          stem_(std::move(stem)),
          joined_(joined),
          overwrite_(overwrite),
          context_(context) {}

    // Thrown by begin() when the user keeps an existing file; like Failed it passes through
    // write_parts() and is caught in encode().
    struct Declined {};
    struct Failed {
        std::string name, why;
    };

    // A joined run has one name whatever the part: the stem "notes" gives "notes.upl" for each
    // number.
    std::string name_of(std::uint64_t part) const {
        if (joined_) return stem_ + ".upl";
        Names n;
        n.dest = stem_;
        return part_file_name(n, part, job_.plan.parts);
    }
    std::string shown_name(std::uint64_t part) const { return context_shown_prefix_ + name_of(part); }
    void show_prefix(std::string prefix) { context_shown_prefix_ = std::move(prefix); }

    ByteSink& begin(std::uint64_t part) override {
        // In a joined run the first part written makes the file, and the later ones get the same
        // sink, so the question about an existing file comes once.
        if (joined_ && temp_) return *sink_;
        const std::string name = name_of(part);
        const fs::path target = dir_ / name;
        struct stat old {};
        // lstat() makes a symbolic link count as an existing entry in its own right, even when its
        // target is missing.
        replacing_ = ::lstat(target.c_str(), &old) == 0;
        if (replacing_ && S_ISDIR(old.st_mode)) throw Failed{name, "a folder has that name"};
        // Without an `ask` function there is no question, and the existing file is replaced. An
        // answer of 'a' switches the question off for the rest of the run; anything but y or a
        // stops it.
        if (replacing_ && !overwrite_ && context_.ask) {
            const char answer =
                context_.ask("'" + shown_name(part) + "' is there already. Replace it? (y/n/a) ");
            if (answer == 'a' || answer == 'A') overwrite_ = true;
            if (answer != 'y' && answer != 'Y' && answer != 'a' && answer != 'A') throw Declined{};
        }
        temp_ = std::make_unique<MadeFile>();
        if (!temp_->create(dir_)) {
            // Kept before reset(), since destroying the MadeFile may make system calls that change
            // errno.
            const int error = errno;
            temp_.reset();
            throw Failed{name, std::strerror(error)};
        }
        sink_ = std::make_unique<FdSink>(temp_->fd());
        return *sink_;
    }

    void end(std::uint64_t part) override {
        if (closes(part)) finish(name_of(part));
    }
    // Separate parts each close their own file; a joined file closes only with the last part that
    // is really written. last_part() must therefore be told that number before writing starts, or
    // the joined file would never get its name.
    bool closes(std::uint64_t part) const override { return !joined_ || part == last_; }
    // The joined file is given its name after its last part.
    void last_part(std::uint64_t part) { last_ = part; }

    const std::vector<std::string>& replaced() const { return replaced_; }

private:
    // The target's name is touched only here, when the content is complete, so a failure earlier
    // in the part leaves an existing file as it was. The name goes into replaced_ only once
    // place() has succeeded.
    void finish(const std::string& name) {
        sink_.reset();
        if (!temp_->place(name)) throw Failed{name, std::strerror(errno)};
        temp_.reset();
        if (replacing_) replaced_.push_back(name);
    }

    // Job and Context are held by reference and must outlive this object; encode() declares its
    // Job before the PartFiles for that reason.
    const Job& job_;
    fs::path dir_;
    std::string stem_;
    bool joined_;
    bool overwrite_;
    const Context& context_;
    std::string context_shown_prefix_;
    std::unique_ptr<MadeFile> temp_;
    std::unique_ptr<FdSink> sink_;
    bool replacing_ = false;
    std::uint64_t last_ = 0;
    std::vector<std::string> replaced_;
};

// Writes "<parts> <dest>" LF to `path`.
bool write_list_file(const fs::path& path, std::uint64_t parts, const std::string& dest) {
    return write_made_file(path, std::to_string(parts) + " " + dest + "\n");
}

}  // namespace

// Works in a fixed order: resolve the file, names and template, refuse what cannot be encoded,
// plan the parts, check for clashes, then write. The checks stand before write_parts(), so a
// refused run has created no part. The time zone is set first because localtime_r(), used for the
// stamp, need not do it itself.
int encode(const Options& options, Messages& out, const Context& context) {
    ::tzset();
    out << banner();

    // The file to encode: the free words make up one name when a file has that
    // name (a name with spaces that came unquoted); otherwise the second word
    // is the output folder.
    Options o = options;
    // With the words "my" and "notes.txt", a file "my notes.txt" wins over "my" with an output
    // folder. If neither the joined name nor the first word exists, the joined name is still taken
    // unless the second word is a folder, so that the "not found" message shows the whole name.
    if (o.free_words.size() > 1) {
        std::string joined;
        for (const auto& w : o.free_words) joined += (joined.empty() ? "" : " ") + w;
        if (find_dos_path(context.folder, joined) || !find_dos_path(context.folder, o.file)) {
            if (find_dos_path(context.folder, joined) ||
                !(o.second && is_folder(context.folder / *o.second))) {
                o.file = joined;
                o.second.reset();
            }
        }
    }
    const std::string& file = o.file;
    const auto input_path = find_dos_path(context.folder, file);
    const std::string not_found_advice =
        "Nothing was encoded; check the name (letter case does not matter) and the current folder.";
    if (!input_path) {
        tell_failure(out, in_quotes(file) + " not found.", not_found_advice);
        return kExitNoFile;
    }
    const platform::Fd input(::open(input_path->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!input || ::fstat(input.get(), &st) != 0) {
        // This can happen although the name was just found: the lookup also accepts a symbolic
        // link whose target is missing, and the file may have been removed since.
        if (errno == ENOENT) {
            tell_failure(out, in_quotes(file) + " not found.", not_found_advice);
        } else {
            tell_failure(out, "cannot open " + in_quotes(file) + ": " + std::strerror(errno) + ".",
                         "Nothing was encoded; check that the file can be read.");
        }
        return kExitNoFile;
    }
    if (S_ISDIR(st.st_mode)) {
        tell_failure(out, in_quotes(file) + " is a folder, not a file.", "Nothing was encoded; name a file.");
        return kExitNoFile;
    }

    // The names: the header's DOS name and the templates' name from FILE as
    // written, the long name that the decoder gives the file back from the
    // file's own name.
    const std::string typed = last_component(file);
    const std::string real = input_path->filename().string();
    const std::string typed_base = o.dos_names ? name_to_cp437(typed) : typed;
    const std::string real_base = o.dos_names ? name_to_cp437(real) : real;
    Names names = make_names(typed_base);
    // If the user types NOTES.TXT for a file called notes.txt, the header names come from
    // "NOTES.TXT" and only the long name from "notes.txt".
    names.long_name = make_names(real_base).original;

    // The template.
    Template sections;
    bool template_joins = false;
    if (o.template_file || o.template_default) {
        std::string shown;
        const auto path = template_path(o, file, context, shown, template_joins);
        std::FILE* f = path ? std::fopen(path->c_str(), "rb") : nullptr;
        struct stat tst {};
        // The folder test is needed because fopen() for reading can succeed on a folder. The &&
        // chain also guards fileno() against a null stream.
        const bool usable = f != nullptr && ::fstat(::fileno(f), &tst) == 0 && !S_ISDIR(tst.st_mode) &&
                            read_template(f, sections);
        // Only read from: closing it cannot lose anything.
        if (f != nullptr) (void)std::fclose(f);
        if (!usable) {
            tell_failure(
                out,
                "cannot read the template " + in_quotes(shown) + " (missing, a folder, or not a template).",
                "Nothing was encoded; check the name given after -tb.");
            return kExitNoFile;
        }
    }
    const bool joined = o.join || template_joins;

    // Where the output goes and under which names.
    const fs::path out_dir = o.second ? context.folder / *o.second : context.folder;
    // The prefix serves only the messages, while stem_dir is where files are made. With the output
    // folder "out" and the base name "sub/x", the stem is "x", the files go to out/sub and the
    // prefix is "out/sub/".
    std::string shown_prefix = o.second ? *o.second : std::string();
    if (!shown_prefix.empty() && shown_prefix.back() != '/') shown_prefix += '/';
    std::string stem = names.dest;
    fs::path stem_dir = out_dir;
    if (o.base_name) {
        const fs::path alt(*o.base_name);
        stem = alt.filename().string();
        stem_dir = out_dir / alt.parent_path();
        shown_prefix += alt.parent_path().empty() ? "" : alt.parent_path().string() + "/";
    }

    // A received part or a joined file is not encoded again over the parts
    // it belongs with: it is decoded.
    if (!joined && !o.simulate && is_part_name(real) && holds_parts(input.get())) {
        tell_failure(out, in_quotes(file) + " holds 7PLUS parts: encoding it would write over the parts.",
                     "Nothing was encoded; to rebuild the file, give the first part ('NAME.p01' or "
                     "'NAME.7pl'), or take the parts out of it with -x first.");
        return kExitNoFile;
    }

    // Tested before the cast to unsigned below and before the planning, so the plan is made for at
    // least one byte.
    if (st.st_size <= 0) {
        tell_failure(out, in_quotes(file) + " is empty (0 bytes).",
                     "Nothing was encoded; an empty file has no parts.");
        return kExitEmptyFile;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // Parts.
    const Plan plan = plan_parts(o.split_bytes, size);
    if (plan.raised) out << "Note: the part size is below one line; each part holds one line (62 bytes).\n";
    if (plan.limited) out << "Note: the part size is capped at 512 lines (31744 bytes) per part.\n";
    if (plan.parts > kMaxParts) {
        // Holds no value when even the largest parts are not enough: 255 parts of 512 lines of 62
        // bytes hold 8,094,720 bytes, so a file of 9,000,000 bytes would need 284 of them.
        const auto fitting = smallest_fitting_size(size);
        tell_failure(out,
                     in_quotes(file) + " would need " + std::to_string(plan.parts) +
                         " parts at this part size; at most 255 are possible.",
                     fitting ? "Nothing was encoded; use a part size (-sb) of at least " +
                                   std::to_string(*fitting) + "."
                             : "Nothing was encoded; the file is too large even for 255 parts of 512 lines "
                               "(8094720 bytes): cut it into smaller files first.");
        return kExitTooManyParts;
    }
    if (names.truncated) {
        out << "Note: the name is longer than 60 characters; it is recorded as '" << names.original << "'.\n";
    }
    // The run holds the list of the program that keeps one (see made_list.hpp);
    // a list removed meanwhile means that program's job is over.
    bool job_over = false;
    // Never read again, yet it must stay a named variable: the descriptor is held until encode()
    // returns, which covers the writing of the parts and of the list.
    const platform::Fd held_list = hold_made_list_of(stem_dir, job_over);
    if (job_over) {
        Names first;
        first.dest = stem;
        tell_write_failure(out,
                           shown_prefix + (joined ? stem + ".upl" : part_file_name(first, 1, plan.parts)),
                           "the job that ran the encoder has ended");
        return kExitWriteError;
    }
    // The list is called "7plus.fls" unless a base name is given; with the base name "x" it is
    // "x.fls". It lies beside the parts.
    const fs::path list_path = stem_dir / ((o.base_name ? stem : std::string("7plus")) + ".fls");
    if (o.simulate) {
        out << plan.parts << (plan.parts == 1 ? " part" : " parts") << " for '" << names.dest << "'.\n";
        if (!write_list_file(list_path, plan.parts, names.dest)) {
            tell_failure(out,
                         "cannot write " + in_quotes(list_path.string()) + ": " + std::strerror(errno) + ".",
                         "Nothing else was written.");
            return kExitListFile;
        }
        return kExitOk;
    }

    Job job;
    job.plan = plan;
    job.names = names;
    out << "Encoding " << in_quotes(file) << " (" << size << " bytes) into " << plan.parts
        << (plan.parts == 1 ? " part" : " parts") << " of up to " << plan.lines_per_part << " lines.\n";
    job.stamp = stamp_for(st, context.stamp_high);
    job.sections = std::move(sections);
    job.line_end = o.cr_only ? "\r" : "\n";
    job.terminator = o.terminator;
    job.send = o.send;
    job.send_two_lines = o.send_two_lines;
    // Two empty lines part the pieces of a joined file only when neither a terminator nor a
    // template bottom already stands between them.
    job.gap_after_part = joined && !o.terminator && job.sections.bottom.empty();
    std::uint64_t first = 1, last = plan.parts;
    if (o.parts) {
        job.wanted = *o.parts;
        // 0 means "none found yet", which works because parts are counted from 1. For the parts 2
        // and 4 of 5, the loop ends with first = 2 and last = 4.
        first = 0;
        for (std::uint64_t k = 1; k <= plan.parts; ++k) {
            if (job.writes(k)) {
                if (first == 0) first = k;
                last = k;
            }
        }
        if (first == 0) {
            // Finds the lowest part asked for, to name it in the message: with 5 and 7 wanted from
            // a file of 3 parts, it stops at 5. `wanted` is indexed by part number, so the search
            // starts at 1.
            std::uint64_t smallest = 1;
            while (smallest < job.wanted.size() && !job.wanted[smallest]) ++smallest;
            tell_failure(
                out,
                "part " + std::to_string(smallest) + " cannot be written: " + in_quotes(file) + " has " +
                    std::to_string(plan.parts) + (plan.parts == 1 ? " part." : " parts."),
                "Nothing was written; -r names parts of the same cut (the same file and part size).");
            return kExitWriteError;
        }
    }

    PartFiles files(job, stem_dir, stem, joined, o.overwrite, context);
    files.show_prefix(shown_prefix);
    files.last_part(last);
    // No output may be the file being encoded (nor, as DOS sees names, the
    // file's own name in the output folder).
    {
        struct stat here {
        }, there{};
        // The folders are compared by identity and not by spelling, so "." and a full path to the
        // same place are recognised as one.
        const bool same_folder = ::stat(stem_dir.c_str(), &here) == 0 &&
                                 ::stat(input_path->parent_path().c_str(), &there) == 0 &&
                                 same_file(here, there);
        for (std::uint64_t k = first; k <= last; ++k) {
            if (!job.writes(k)) continue;
            const std::string name = files.name_of(k);
            struct stat ost {};
            // The first test follows links and so finds the input under another name as well. The
            // second catches names that differ only in case, which Linux keeps apart but DOS does
            // not.
            const bool itself = (::stat((stem_dir / name).c_str(), &ost) == 0 && same_file(ost, st)) ||
                                (same_folder && platform::ascii_iequals(real, name));
            if (itself) {
                tell_failure(
                    out, "the output " + in_quotes(name) + " would replace " + in_quotes(file) + " itself.",
                    "Nothing was encoded; give the file another name (another extension) first.");
                return kExitNoFile;
            }
            // All parts of a joined run share one name, so one check is enough.
            if (joined) break;
        }
    }

    try {
        FdSource source(input.get());
        // Named so that it lives until the try block ends and thus spans the whole of
        // write_parts(); an unnamed temporary would be gone before the writing starts.
        const EndingSignals guard;
        write_parts(job, source, files);
    } catch (const ReadFailure& e) {
        tell_failure(out, "reading " + in_quotes(file) + " failed: " + e.what() + ".",
                     "The part being written was dropped; check the file (was it changed while it was read?) "
                     "and try again.");
        return kExitWriteError;
    } catch (const WriteFailure& e) {
        tell_write_failure(out, joined ? files.name_of(1) : "the part", e.what());
        return kExitWriteError;
    } catch (const PartFiles::Failed& e) {
        // A joined file gets its name only at the very end, so a failure leaves none of it behind
        // under that name. Separate parts are named one by one, so those finished earlier stay,
        // and the advice has to say so.
        if (joined) {
            tell_write_failure(out, e.name, e.why);
        } else {
            tell_failure(out, "cannot write " + in_quotes(shown_prefix + e.name) + ": " + e.why + ".",
                         "The parts before it are written; an existing file of that name is left as it was; "
                         "check the folder, its free space and its permissions.");
        }
        return kExitWriteError;
    } catch (const PartFiles::Declined&) {
        out << "Stopped: the existing file was kept; the parts written before it stay.\n";
        return kExitDeclined;
    }
    for (const auto& name : files.replaced())
        out << "Note: the existing " << in_quotes(name) << " was replaced.\n";

    Names shown;
    shown.dest = shown_prefix + stem;
    if (plan.parts == 1) {
        out << "Part: " << in_quotes(part_file_name(shown, 1, 1)) << ".\n";
    } else {
        out << "Parts: " << in_quotes(part_file_name(shown, 1, plan.parts)) << " to "
            << in_quotes(part_file_name(shown, plan.parts, plan.parts)) << ".\n";
    }
    // Comes after the writing, so a run that failed or was declined has returned before this point
    // and writes no list. The count is that of the whole plan, even when only some parts were
    // asked for.
    if (o.list_file && !write_list_file(list_path, plan.parts, names.dest)) {
        tell_failure(out, "cannot write " + in_quotes(list_path.string()) + ": " + std::strerror(errno) + ".",
                     "The parts are written.");
        return kExitListFile;
    }
    if (joined) {
        out << "Done: all parts are in " << in_quotes(shown_prefix + files.name_of(1)) << ".\n";
    } else {
        out << "Done: the parts are written.\n";
    }
    return kExitOk;
}

// Help and version are looked for among all words before any parsing, so they work beside options
// that would be refused; the first of them in the order given wins. No words at all give the usage
// text and success.
int run(const std::vector<std::string>& words, Messages& out, const Context& context) {
    for (const auto& w : words) {
        if (w == "--help" || w == "-h" || w == "-H") {
            out << usage();
            return kExitOk;
        }
        if (w == "--version") {
            out << kProgramName << " " << version() << "\n";
            return kExitOk;
        }
    }
    if (words.empty()) {
        out << usage();
        return kExitOk;
    }
    Options options;
    try {
        options = parse_command_line(words);
    } catch (const UsageError& e) {
        // Goes to `out` even if -q was among the words, because the options are known only once
        // parsing has succeeded.
        out << banner();
        tell_failure(out, e.what(), "Nothing was encoded; 'ulvex-7plus --help' shows how to call it.");
        return kExitNoFile;
    }
    // The notes go through their own function when there is one, before encoding starts and apart
    // from the text that -q diverts.
    if (context.note) {
        for (const auto& note : options.notes) context.note(note);
    }
    if (!options.quiet) return encode(options, out, context);
    // -q: the messages go into 7plus.out in the current folder.
    MessageText text;
    const int status = encode(options, text, context);
    // If the file cannot be written, the gathered text goes to `out` after all, so the outcome is
    // not lost. The exit status stays that of the encoding either way.
    if (!write_made_file(context.folder / "7plus.out", text.text())) out << text.text();
    return status;
}

}  // namespace ulvex::encoder
