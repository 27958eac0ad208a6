// SPDX-License-Identifier: GPL-3.0-or-later
// ulvex-7plus: the bundled 7PLUS program, run by the command interpreter for the
// command word 7PLUS when no other 7PLUS is installed, and by packet programs
// and scripts as their `7plus`.
//
// Encoding writes its messages straight to standard output and uses no C++
// streams, so that a start of the encoder (one a job) costs no stream set-up
// and its memory stays small; only decoding builds streams, when it is asked.
#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "encoder/about.hpp"
#include "encoder/correction_command.hpp"
#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"
#include "encoder/extract.hpp"
#include "encoder/modes.hpp"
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

int decode(const std::vector<std::string>& words) { return with_streams(words, ulvex::encoder::run_decode); }

void note(const std::string& text) {
    const std::string line = std::string(ulvex::encoder::kProgramName) + ": " + text + "\n";
    (void)ulvex::platform::write_fully(STDERR_FILENO, line);
}

// The question before a file is replaced, on a terminal only: one line read
// from standard input; its end is a "no".
char ask(const std::string& question) {
    (void)ulvex::platform::write_fully(STDOUT_FILENO, question);
    char answer = 0, c = 0;
    for (;;) {
        const ssize_t n = ulvex::platform::read_some(STDIN_FILENO, &c, 1);
        if (n <= 0) return 'n';
        if (c == '\n') return answer == 0 ? 'n' : answer;
        if (answer == 0 && c != ' ') answer = c;
    }
}

// Decodes the inputs; none: says what was looked for.
int decode_inputs(const std::vector<std::string>& inputs, bool force, const std::string& looked_for) {
    if (inputs.empty()) {
        note(looked_for);
        return ulvex::encoder::kExitNoFile;
    }
    std::vector<std::string> words = {"--decode"};
    if (force) words.emplace_back("--force");
    words.insert(words.end(), inputs.begin(), inputs.end());
    return decode(words);
}

// Answers an error report: the report(s), the original's name or folder (the
// second word), -j to join reports.
int answer_report(const ulvex::encoder::Options& options) {
    std::vector<std::string> words = options.free_words;
    if (words.size() > 2) words.resize(2);
    if (options.join) words.emplace_back("-j");
    if (options.force) words.emplace_back("--force");
    return with_streams(words, ulvex::encoder::run_correction);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ulvex::encoder;
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (is_decode_call(words)) return decode(words);

    Options options;
    bool parsed = false;
    try {
        options = parse_command_line(words);
        parsed = true;
    } catch (const UsageError&) {
        // run() tells it
    }
    if (parsed && options.mode != Mode::automatic && options.mode != Mode::extract &&
        extension_of(options.file).empty()) {
        options.mode = Mode::automatic;  // -c and -sysop act only on a name with an extension
    }
    const Choice choice = parsed ? choose_action(options, ".") : Choice{};
    if (parsed && choice.action != Action::encode) {
        for (const auto& n : options.notes) note(n);
    }
    switch (choice.action) {
        case Action::encode:
            break;
        case Action::decode:
        case Action::apply_corrections:
        case Action::report_again:
        case Action::correct_from_index:
            return decode_inputs(choice.inputs, options.force,
                                 "nothing to rebuild '" + options.file + "' from: no parts ('" +
                                     options.file + ".p01', '" + options.file +
                                     ".7pl'), index or correction file of it here.");
        case Action::extract: {
            FdMessages out(STDOUT_FILENO);
            const int status = extract(options.file, options.second, out, ".");
            out.flush();
            return status;
        }
        case Action::not_found:
            note("neither '" + options.file + "' nor its parts ('" + options.file + ".p01', '" +
                 options.file + ".7pl') are here.");
            return kExitNoFile;
        case Action::make_corrections:
        case Action::join_reports:
        case Action::kept_data:  // refused there, with what to do instead
            return answer_report(options);
    }

    FdMessages out(STDOUT_FILENO);
    Context context;
    context.note = note;
    if (!options.overwrite && ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDIN_FILENO) == 1) context.ask = ask;
    const int status = run(words, out, context);
    out.flush();
    return status;
}
