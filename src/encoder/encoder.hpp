// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled 7PLUS encoder: encodes one file into its part files "<dest>.p01"
// ... (or "<dest>.7pl", or all parts joined in "<dest>.upl") in the current
// folder, with a template's sections, send lines or a last line around every part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/naming.hpp"
#include "encoder/options.hpp"
#include "encoder/plan.hpp"
#include "encoder/template.hpp"

namespace ulvex::encoder {

// Exit statuses, as the classic encoder has them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWriteError = 1;  // also a read error of FILE
inline constexpr int kExitNoFile = 2;      // FILE or template missing, or a command line we cannot carry out
inline constexpr int kExitTooManyParts = 8;
inline constexpr int kExitDeclined = 10;  // "no" to replacing an existing file
inline constexpr int kExitListFile = 14;  // the list file (-#, -sim) cannot be written
inline constexpr int kExitEmptyFile = 20;

// Where the encoder's messages go, piece by piece as they are made.
class Messages {
public:
    virtual ~Messages() = default;
    virtual void write(std::string_view text) = 0;
    Messages& operator<<(std::string_view text) {
        write(text);
        return *this;
    }
    Messages& operator<<(std::uint64_t n) {
        write(std::to_string(n));
        return *this;
    }
};

// The messages kept as one text (for callers that show them later).
class MessageText : public Messages {
public:
    void write(std::string_view text) override { text_.append(text); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The messages written to a file descriptor: as stdio writes standard output,
// each line at once on a terminal, otherwise gathered and written when
// flush() is called or much has gathered.
class FdMessages : public Messages {
public:
    explicit FdMessages(int fd);
    ~FdMessages() override { flush(); }
    FdMessages(const FdMessages&) = delete;
    FdMessages& operator=(const FdMessages&) = delete;
    void write(std::string_view text) override;
    void flush();

private:
    int fd_;
    bool line_at_once_;
    std::string pending_;
};

struct Context {
    Context() = default;
    explicit Context(std::filesystem::path folder_, std::uint32_t stamp_high_ = 0)
        : folder(std::move(folder_)), stamp_high(stamp_high_) {}
    // The current folder: FILE and the template are looked up from here, and the
    // output is written here.
    std::filesystem::path folder = ".";
    // Upper half of the stop line's 64-bit time stamp. 0 gives the plain 32-bit
    // DOS form; some other builds of the classic encoder put other values here.
    std::uint32_t stamp_high = 0;
    // Asked before an existing file is replaced, with the question; answers 'y'
    // (replace), 'a' (replace it and every later one) or anything else (stop).
    // Empty: files are replaced with a note, as with -y.
    std::function<char(const std::string&)> ask;
    // Told each word of the command line that is passed over, and why.
    std::function<void(const std::string&)> note;
};

// Encodes as the options say; every message goes to `out`. Returns the exit status.
// Every output file is written under a temporary name and takes its own name
// only when whole: a failure leaves an existing file of that name as it was.
int encode(const Options& options, Messages& out, const Context& context = {});

// Reads the command line (the words after the program name) and encodes.
int run(const std::vector<std::string>& words, Messages& out, const Context& context = {});

// Finds a file as DOS does: each component of the name ('\' or '/' between them)
// matched without regard to letter case, relative to `folder`.
std::optional<std::filesystem::path> find_dos_path(const std::filesystem::path& folder,
                                                   std::string_view name);

// ---- The streaming core: used by encode(), open to tests and benchmarks. ----

class ReadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class WriteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes; 0 at the end of the data. Throws ReadFailure.
    virtual std::size_t read(char* buf, std::size_t n) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws WriteFailure.
    virtual void write(const char* data, std::size_t n) = 0;
};

// Source and sink on a file descriptor (not closed by them).
class FdSource : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::size_t read(char* buf, std::size_t n) override;

private:
    int fd_;
};
class FdSink : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    void write(const char* data, std::size_t n) override;

private:
    int fd_;
};

// Everything an encoding writes besides the file's bytes.
struct Job {
    Plan plan;
    Names names;
    std::string stamp;  // stop-line time stamp text
    Template sections;  // top and bottom
    std::string line_end = "\r";
    std::optional<std::string> terminator;  // a line after every part's bottom
    std::optional<std::string> send;        // a send line before every part (-send)
    bool send_two_lines = false;            // the send line's name on a line of its own (-send2)
    bool gap_after_part = false;            // two empty lines after every part (joined, no bottom)
    std::vector<bool> wanted;               // parts to write (index = part); empty: all
    bool writes(std::uint64_t part) const { return wanted.empty() || (part < wanted.size() && wanted[part]); }
};

// Where the parts go: a sink for each part that is written, in order.
class PartOutput {
public:
    virtual ~PartOutput() = default;
    virtual ByteSink& begin(std::uint64_t part) = 0;
    virtual void end(std::uint64_t part) = 0;
    // Whether end(part) finishes the sink: all written to it must be there.
    virtual bool closes(std::uint64_t part) const = 0;
};

// Reads job.plan.size bytes from `in` and writes every part to `out`, holding
// only a fixed-size buffer of each. Throws ReadFailure when the data ends early.
void write_parts(const Job& job, ByteSource& in, ByteSink& out);
// The same, each part that job.writes() to its own sink.
void write_parts(const Job& job, ByteSource& in, PartOutput& out);

// The send line(s) before part `part` (-send, -send2).
std::string send_lines(const Job& job, std::uint64_t part);

}  // namespace ulvex::encoder
