// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled 7PLUS encoder: encodes one file into "<dest>.upl" in the current
// folder, all parts joined, with the template's sections around every part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
    // The current folder: FILE and the template are looked up from here, and the
    // output is written here.
    std::filesystem::path folder = ".";
    // Upper half of the stop line's 64-bit time stamp. 0 gives the plain 32-bit
    // DOS form; some other builds of the classic encoder put other values here.
    std::uint32_t stamp_high = 0;
};

// Encodes as the options say; every message goes to `out`. Returns the exit status.
// A failure leaves an existing "<dest>.upl" as it was.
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
};

// Reads job.plan.size bytes from `in` and writes every part to `out`, holding
// only a fixed-size buffer of each. Throws ReadFailure when the data ends early.
void write_parts(const Job& job, ByteSource& in, ByteSink& out);

}  // namespace ulvex::encoder
