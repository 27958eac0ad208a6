// SPDX-License-Identifier: GPL-3.0-or-later
// The interpreter's command lines: one pipe or more, the redirections of each
// stage, the command word, batch files with their command echo, and the shared
// helpers of the other parts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/interpreter/internal.hpp"
#include "platform/run_error.hpp"

namespace ulvex::platform::interpreter {

// After a failure the remaining writes are skipped, so error_ keeps the first cause; run_stage
// looks at it once the command has finished.
void FileOutput::write(std::string_view bytes) {
    if (error_ == 0) error_ = write_fully(fd_.get(), bytes);
}

// Turns the number of a caught RunError into the line shown to the user; numbers without a case of
// their own get the general failure text.
std::string_view message_for(ErrorNumber number) {
    switch (number) {
        case ErrorNumber::file_not_found:
            return kFileNotFound;
        case ErrorNumber::disk_full:
            return kDiskFull;
        case ErrorNumber::bad_file_name:
            return "Nome di file non valido";
        case ErrorNumber::device_unavailable:
            return kBadDrive;
        case ErrorNumber::permission_denied:
            return "Violazione di condivisione";
        case ErrorNumber::path_file_access_error:
            return kAccessDenied;
        case ErrorNumber::path_not_found:
            return kBadPath;
        default:
            return "Operazione non riuscita";
    }
}

std::string_view message_for_errno(int err) {
    switch (err) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kBadPath;
        case EACCES:
        case EPERM:
        case EROFS:
            return kAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        default:
            return "Operazione non riuscita";
    }
}

// in_word is kept apart from word so that a pair of quotes counts as a word even when empty: with
// blanks as delimiters, a "b c" "" gives three words: a, b c and an empty one. Runs of delimiters
// add no empty words, and an unclosed quote reaches to the end of the tail.
std::vector<Text> split_words(std::string_view tail, std::string_view delimiters) {
    std::vector<Text> words;
    Text word;
    bool in_word = false;
    bool quoted = false;
    for (const char c : tail) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
            continue;
        }
        if (!quoted && delimiters.find(c) != std::string_view::npos) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        word.push_back(c);
        in_word = true;
    }
    if (in_word) words.push_back(word);
    return words;
}

bool is_hidden(const Text& name) { return !name.empty() && name.front() == '.'; }

// The order of the cuts matters: folder first, then extension, then trailing blanks. "c:\nul .txt"
// becomes "nul .txt", then "nul ", then "nul", and matches as "NUL". A name that ends in a
// separator leaves nothing and is no device.
Device device_of(const Text& name) {
    std::string_view s = name;
    const auto sep = s.find_last_of("\\/:");
    if (sep != std::string_view::npos) s.remove_prefix(sep + 1);
    s = s.substr(0, s.find('.'));
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    const Text base = ascii_upper(s);
    if (base == "CON") return Device::con;
    // The other character devices have nothing behind them here: what is written
    // to them is dropped, like NUL.
    static const std::array<const char*, 10> kDropped = {"NUL",  "PRN",  "AUX",  "COM1", "COM2",
                                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    for (const char* d : kDropped) {
        if (base == d) return Device::nul;
    }
    return Device::none;
}

// The size is tested first, so the two index accesses stay within the word.
bool is_drive_word(std::string_view word) {
    return word.size() == 2 && word[1] == ':' &&
           ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'));
}

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// No backslash is added after a colon: "C:" and "X.TXT" give "C:X.TXT", a name relative to the
// drive's current folder, not its root. An empty folder gives "\X.TXT".
Text join_dos(const Text& dir, const Text& name) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == ':')) return dir + name;
    return dir + "\\" + name;
}

bool read_whole_file(const std::filesystem::path& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

namespace {

constexpr std::string_view kBlanks = " \t";
// Argument delimiters of the built-in commands.
constexpr std::string_view kDelimiters = " \t,;=";
// A batch file that keeps handing over to batch files stops after this many.
constexpr int kMaxBatchHandovers = 64;

// The result is a view into the argument, so the text behind it must outlive it; text of blanks
// alone gives an empty view.
std::string_view trim_left(std::string_view s) {
    const auto p = s.find_first_not_of(kBlanks);
    return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

std::string_view trim(std::string_view s) {
    s = trim_left(s);
    const auto p = s.find_last_not_of(kBlanks);
    return p == std::string_view::npos ? std::string_view{} : s.substr(0, p + 1);
}

// The stages of a line, cut at every '|' outside double quotes.
std::vector<Text> split_pipes(std::string_view line) {
    // Starting with one stage means a line without '|' still yields one. Empty stages are kept
    // ("a||b" gives "a", "" and "b") so that run_line can reject them.
    std::vector<Text> stages(1);
    bool quoted = false;
    for (const char c : line) {
        // The quote is also copied into the stage, because take_redirections and the word
        // splitting later need it to tell quoted text apart.
        if (c == '"') quoted = !quoted;
        if (c == '|' && !quoted) {
            stages.emplace_back();
            continue;
        }
        stages.back().push_back(c);
    }
    return stages;
}

// append belongs to out alone and is set together with it, so it always describes the last output
// redirection taken.
struct Redirections {
    std::optional<Text> out;
    bool append = false;
    std::optional<Text> in;
};

// Takes the redirections "> name", ">> name" and "< name" out of a stage (the
// last of a kind counts); returns false for a redirection without a name.
bool take_redirections(std::string_view stage, Text& command, Redirections& r) {
    bool quoted = false;
    // Text on both sides of a redirection stays apart ("a>x b" is "a b"); the
    // blanks written before a redirection stay in the command, as they always have.
    bool separate = false;
    std::size_t i = 0;
    while (i < stage.size()) {
        const char c = stage[i];
        // Quotes outside a redirection name stay in the command; split_words removes them later.
        if (c == '"') quoted = !quoted;
        if (quoted || (c != '>' && c != '<')) {
            const bool blank = kBlanks.find(c) != std::string_view::npos;
            if (separate && !blank && !command.empty() &&
                kBlanks.find(command.back()) == std::string_view::npos) {
                command.push_back(' ');
            }
            separate = false;
            command.push_back(c);
            ++i;
            continue;
        }
        bool append = false;
        ++i;
        // Only two adjacent signs mean append. In "a > > x" the second sign ends the name before
        // it starts, and the stage is refused.
        if (c == '>' && i < stage.size() && stage[i] == '>') {
            append = true;
            ++i;
        }
        while (i < stage.size() && kBlanks.find(stage[i]) != std::string_view::npos) ++i;
        Text name;
        bool name_quoted = false;
        while (i < stage.size()) {
            const char n = stage[i];
            if (n == '"') {
                name_quoted = !name_quoted;
                ++i;
                continue;
            }
            // An unquoted redirection sign ends a name just as a blank does, so "a>x<y" yields
            // output x and input y. Quotes let a name hold blanks and are dropped from it.
            if (!name_quoted && (kBlanks.find(n) != std::string_view::npos || n == '<' || n == '>')) break;
            name.push_back(n);
            ++i;
        }
        // This also covers a name of two quotes only. command and r may be partly filled by then,
        // so the caller must not use them after false.
        if (name.empty()) return false;
        if (c == '<') {
            r.in = name;
        } else {
            // A later name replaces an earlier one: "echo a >x >>y" appends to y, and x is not
            // even opened.
            r.out = name;
            r.append = append;
        }
        separate = true;
    }
    return true;
}

// Expects a lower-case name. The list must match the branches in run_command: a name added only
// here would be accepted and do nothing, as rem does.
bool is_builtin(std::string_view lower) {
    static const std::array<std::string_view, 11> kNames = {"dir",   "more", "ren",   "rename", "move", "del",
                                                            "erase", "cd",   "chdir", "echo",   "rem"};
    return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// Compares the whole rest of the word, so "more.com" is looked up as a program, while
// "echo.command" stays the built-in echo.
bool is_program_suffix(std::string_view rest) {
    return ascii_iequals(rest, ".bat") || ascii_iequals(rest, ".exe") || ascii_iequals(rest, ".com");
}

}  // namespace

Interpreter::Interpreter(DosFs& fs, ConsoleIo& console, std::filesystem::path bundled_7plus)
    : fs_(fs), console_(console), bundled_7plus_(std::move(bundled_7plus)) {}

// Each call starts with a fresh context, so an "echo off" typed here does not last until the next
// call. The last program's outcome is cleared first, so a line that starts no program leaves none
// from an earlier line.
void Interpreter::run(const Text& line) {
    last_program_ = ProgramOutcome{};
    ConsoleOutput out(console_);
    Context ctx;
    ctx.out = &out;
    run_line(line, ctx);
}

void Interpreter::run_line(const Text& line, Context& ctx) {
    std::string_view s = trim_left(line);
    while (!s.empty() && (s.front() == '@' || kBlanks.find(s.front()) != std::string_view::npos)) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    // An empty line is silently accepted, unlike an empty stage in a pipe, which is a syntax
    // error.
    if (trim(s).empty()) return;

    const std::vector<Text> stages = split_pipes(s);
    if (stages.size() == 1) {
        run_stage(stages.front(), ctx);
        return;
    }
    // All stages are checked before the first one runs, so "del x | | more" deletes nothing.
    for (const Text& stage : stages) {
        if (trim(stage).empty()) {
            ctx.say(kSyntax);
            return;
        }
    }
    // Each stage's output is collected and becomes the next stage's input.
    std::string carried;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // A copy for each stage keeps its input and output from leaking into the others; the first
        // stage keeps the input of the line itself.
        Context stage_ctx = ctx;
        BufferOutput buffer;
        if (i > 0) {
            stage_ctx.input = Context::Input::data;
            stage_ctx.input_data = std::move(carried);
        }
        // Only the last stage writes to the line's own output.
        if (i + 1 < stages.size()) stage_ctx.out = &buffer;
        // Stages run one after another, with the whole output held in memory between them. A stage
        // that redirects its output to a file leaves the buffer empty, and the next stage then
        // reads empty data rather than having no input.
        run_stage(stages[i], stage_ctx);
        carried = std::move(buffer.text);
        // The stage worked on a copy, so its echo setting and any handover must be carried back by
        // hand. A handover does not stop the stages that follow it.
        ctx.echo = stage_ctx.echo;
        if (stage_ctx.next_batch) ctx.next_batch = stage_ctx.next_batch;
    }
}

void Interpreter::run_stage(const Text& stage, Context& ctx) {
    Text command;
    Redirections redirections;
    if (!take_redirections(stage, command, redirections)) {
        ctx.say(kSyntax);
        return;
    }

    // The redirections change only this copy and win over a pipe's input or output. ctx keeps the
    // original output, so the messages below do not land in the redirected file.
    Context stage_ctx = ctx;
    // Owns the output that stage_ctx.out points to, so it must live until run_command has
    // returned.
    std::unique_ptr<Output> redirected;
    try {
        // Input is settled before output, so a missing input file ends the stage before the output
        // file is created or emptied.
        if (redirections.in) {
            switch (device_of(*redirections.in)) {
                case Device::nul:
                    // NUL counts as input that is present but empty, which differs from none. The
                    // clear drops data that a pipe may have put into the copied context.
                    stage_ctx.input = Context::Input::data;
                    stage_ctx.input_data.clear();
                    break;
                case Device::con:
                    stage_ctx.input = Context::Input::none;
                    break;
                case Device::none: {
                    const DosFs::Resolved r = fs_.resolve(*redirections.in);
                    std::error_code ec;
                    // The overload with an error code does not throw; when the check itself fails,
                    // the path counts as no folder.
                    if (!r.exists || std::filesystem::is_directory(r.linux_path, ec)) {
                        ctx.say(kFileNotFound);
                        return;
                    }
                    stage_ctx.input = Context::Input::file;
                    stage_ctx.input_file = r.linux_path;
                    break;
                }
            }
        }
        if (redirections.out) {
            switch (device_of(*redirections.out)) {
                case Device::nul:
                    redirected = std::make_unique<NullOutput>();
                    break;
                case Device::con:
                    redirected = std::make_unique<ConsoleOutput>(console_);
                    break;
                case Device::none: {
                    const DosFs::Resolved r = fs_.resolve(*redirections.out);
                    std::error_code ec;
                    if (r.exists && std::filesystem::is_directory(r.linux_path, ec)) {
                        ctx.say(kAccessDenied);
                        return;
                    }
                    // The file is created or emptied here, before the command runs, and stays so
                    // even if the command then fails. O_CLOEXEC closes the descriptor in a program
                    // started by exec, and O_NOCTTY keeps a terminal device from becoming the
                    // controlling terminal.
                    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY |
                                      (redirections.append ? O_APPEND : O_TRUNC);
                    const int fd = ::open(r.linux_path.c_str(), flags, 0666);
                    if (fd < 0) {
                        ctx.say(message_for_errno(errno));
                        return;
                    }
                    redirected = std::make_unique<FileOutput>(fd);
                    break;
                }
            }
            stage_ctx.out = redirected.get();
        }
    } catch (const RunError& e) {
        // An error while setting up the redirections ends the stage without running its command.
        ctx.say(message_for(e.number()));
        return;
    }

    run_command(command, stage_ctx);

    // Carried back from the copy, so that "echo off > nul" in a batch file still takes effect.
    ctx.echo = stage_ctx.echo;
    if (stage_ctx.next_batch) ctx.next_batch = stage_ctx.next_batch;
    // The cast gives null both without a redirection and for NUL or the console, so only files are
    // checked. A write error is reported once, after the command, on the original output.
    if (auto* file = dynamic_cast<FileOutput*>(redirected.get()); file && file->error() != 0) {
        ctx.say(file->error() == ENOSPC || file->error() == EDQUOT ? kDiskFull : kWriteError);
    }
}

// Handles the bare command once redirections are gone: built-in names first, then a drive word,
// then whatever find_command turns up. Errors thrown on the way become messages on ctx.out, which
// may be the redirected file.
void Interpreter::run_command(const Text& command, Context& ctx) {
    const std::string_view s = trim_left(command);
    if (s.empty()) return;
    const std::string_view word = s.substr(0, s.find_first_of(kBlanks));

    // The command word of a built-in command also ends at a dot, a backslash or
    // a slash: "cd..", "cd\", "echo.", "dir/w".
    std::string name = ascii_lower(word);
    std::string_view tail = s.substr(word.size());
    // The whole word is tried first, then the part before the first dot, slash or backslash.
    // "cd.." gives name "cd" and tail ".."; "echo.bat" stays a program because of its suffix. The
    // test p > 0 leaves words such as ".\x" alone.
    if (!is_builtin(name)) {
        const auto p = word.find_first_of("./\\");
        if (p != std::string_view::npos && p > 0 && is_builtin(ascii_lower(word.substr(0, p))) &&
            !is_program_suffix(word.substr(p))) {
            name = ascii_lower(word.substr(0, p));
            tail = s.substr(p);
        } else {
            // From here on an empty name means that the word is not a built-in command.
            name.clear();
        }
    }

    try {
        if (!name.empty()) {
            // echo gets the raw tail instead of these words, since splitting would lose its
            // spacing, quotes and commas.
            const Args args = split_words(tail, kDelimiters);
            if (name == "dir")
                cmd_dir(args, ctx);
            else if (name == "more")
                cmd_more(args, ctx);
            else if (name == "ren" || name == "rename")
                cmd_ren(args, ctx);
            else if (name == "move")
                cmd_move(args, ctx);
            else if (name == "del" || name == "erase")
                cmd_del(args, ctx);
            else if (name == "cd" || name == "chdir")
                cmd_cd(args, ctx);
            else if (name == "echo")
                cmd_echo(Text(tail), ctx);
            // rem: nothing
            return;
        }

        if (is_drive_word(word) && trim(tail).empty()) {
            // Only the current drive can be selected.
            const char letter = ascii_upper(word.substr(0, 1))[0];
            // Naming the drive that is already current is accepted without a message.
            if (letter != fs_.current_drive()) ctx.say(kBadDrive);
            return;
        }

        const Found found = find_command(Text(word));
        switch (found.kind) {
            case Found::Kind::none:
                ctx.say(kBadCommand);
                break;
            case Found::Kind::batch:
                // Inside a batch file the new one is only noted. run_batch picks it up after the
                // current line, so a chain of batch files does not nest calls, and the rest of the
                // first file is not run.
                if (ctx.in_batch) {
                    ctx.next_batch = found.path;
                } else {
                    run_batch(found.path, ctx);
                }
                break;
            case Found::Kind::program:
            case Found::Kind::bundled:
                run_program(found, Text(tail), ctx);
                break;
        }
    } catch (const RunError& e) {
        // Catching here lets a batch file go on with its next line after a failed command.
        ctx.say(message_for(e.number()));
    } catch (const std::filesystem::filesystem_error& e) {
        ctx.say(message_for_errno(e.code().value()));
    }
}

// batch is taken by value because each handover replaces it. The echo setting lives in a private
// copy of the context, so it does not reach the caller, but it carries over from one chained file
// to the next.
void Interpreter::run_batch(std::filesystem::path batch, const Context& ctx) {
    Context batch_ctx = ctx;
    batch_ctx.in_batch = true;
    batch_ctx.echo = true;
    for (int handovers = 0;; ++handovers) {
        std::string data;
        // The file is read in full before its first line runs, so a command that changes the file
        // does not affect this pass.
        if (!read_whole_file(batch, data)) {
            ctx.say("File batch mancante");
            return;
        }
        // The DOS end-of-file character ends the batch; whatever follows it is not run.
        if (const auto eof = data.find('\x1A'); eof != std::string::npos) data.resize(eof);

        // Clears the handover that led to this file; otherwise the loop would stop after its first
        // line and start the file again.
        batch_ctx.next_batch.reset();
        std::size_t pos = 0;
        while (pos < data.size()) {
            auto end = data.find('\n', pos);
            // A last line without a line feed still counts; pos then passes the end and the loop
            // stops.
            if (end == std::string::npos) end = data.size();
            Text line = data.substr(pos, end - pos);
            pos = end + 1;
            while (!line.empty() && line.back() == '\r') line.pop_back();

            const std::string_view content = trim_left(line);
            if (content.empty() || content.front() == ':') continue;  // blank lines and labels
            // The prompt is built anew for each line, so it shows the folder set by an earlier cd.
            // A leading '@' only suppresses this echo; run_line strips it before running the line.
            if (batch_ctx.echo && content.front() != '@') {
                batch_ctx.out->write("\r\n" + fs_.current_dos_path() + ">" + line + "\r\n");
            }
            run_line(line, batch_ctx);
            if (batch_ctx.next_batch) break;
        }
        if (!batch_ctx.next_batch) return;
        // handovers starts at 0, so the 64th file still runs in full and only its own handover is
        // refused. This ends batch files that call each other in a circle.
        if (handovers + 1 >= kMaxBatchHandovers) {
            ctx.say("Troppi file batch concatenati");
            return;
        }
        batch = *batch_ctx.next_batch;
    }
}

void Interpreter::cmd_echo(const Text& tail, Context& ctx) {
    std::string_view text = tail;
    // Only a tail of blanks asks for the state; "echo." has the tail "." and goes on to print an
    // empty line.
    if (trim(text).empty()) {
        ctx.say(ctx.echo ? "ECHO \x8A attivato" : "ECHO \x8A disattivato");
        return;
    }
    // The character that ends the command word is not part of the text.
    if (text.front() == ' ' || text.front() == '\t' || text.front() == '.') text.remove_prefix(1);
    // The trimmed word serves only the comparison with on and off. The text itself is printed with
    // its blanks: the tail "  a" loses one blank and prints " a".
    const std::string_view word = trim(text);
    if (ascii_iequals(word, "on")) {
        ctx.echo = true;
    } else if (ascii_iequals(word, "off")) {
        ctx.echo = false;
    } else {
        ctx.say(text);
    }
}

}  // namespace ulvex::platform::interpreter
