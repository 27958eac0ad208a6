// SPDX-License-Identifier: GPL-3.0-or-later
// ulvex-7plus: the bundled 7PLUS encoder, run by the command interpreter for the
// command word 7PLUS when no other 7PLUS is installed.
//
// Encoding writes its messages straight to standard output and uses no C++
// streams, so that a start of the encoder (one a job) costs no stream set-up
// and its memory stays small; only decoding builds streams, when it is asked.
#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "encoder/correction_command.hpp"
#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"
#include "platform/toolkit/io.hpp"

namespace {

// A stream buffer over a file descriptor, written when full and at each flush.
class FdBuffer final : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdBuffer() override { (void)write_out(); }
    FdBuffer(const FdBuffer&) = delete;
    FdBuffer& operator=(const FdBuffer&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (write_out() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return write_out(); }

private:
    // Writes what is gathered; 0 when all of it was written.
    int write_out() {
        const int error =
            ulvex::platform::write_fully(fd_, {pbase(), static_cast<std::size_t>(pptr() - pbase())});
        setp(buf_, buf_ + sizeof buf_);
        return error == 0 ? 0 : -1;
    }

    int fd_;
    char buf_[4096];
};

// Runs a command of the receiving side (decoding, answering an error report)
// with C++ streams on standard output and standard error.
int with_streams(const std::vector<std::string>& words,
                 int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&)) {
    FdBuffer out_buffer(STDOUT_FILENO), err_buffer(STDERR_FILENO);
    std::ostream out(&out_buffer), err(&err_buffer);
    // As with the standard streams: standard output is written before each
    // message on standard error, and standard error at once.
    err.tie(&out);
    err.setf(std::ios_base::unitbuf);
    if (::isatty(STDOUT_FILENO) == 1) out.setf(std::ios_base::unitbuf);
    const int status = command(words, out, err);
    out.flush();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (ulvex::encoder::is_decode_call(words)) return with_streams(words, ulvex::encoder::run_decode);
    if (ulvex::encoder::is_report_call(words)) return with_streams(words, ulvex::encoder::run_correction);
    ulvex::encoder::FdMessages out(STDOUT_FILENO);
    const int status = ulvex::encoder::run(words, out);
    out.flush();
    return status;
}
