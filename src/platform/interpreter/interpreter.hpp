// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in command interpreter: carries out command lines (dir, more, ren,
// move, del, cd, batch files, redirection and one pipe) with DOS semantics, in
// the program's own process, and starts outside programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_fs.hpp"
#include "platform/program_outcome.hpp"
#include "platform/screen_image.hpp"
#include "platform/text.hpp"

namespace ulvex::platform::interpreter {

class Output;

// Where the interpreter's screen output goes and where `more` gets its keys.
class ConsoleIo {
public:
    virtual ~ConsoleIo() = default;
    // Teletype output in code page 437 at the cursor (CR, LF, BEL, BS, TAB act).
    virtual void write(std::string_view bytes) = 0;
    // Waits for one key press and returns its first byte (for "-- Continua --").
    virtual int read_key() = 0;
    // The rows available before `more` pauses: all but the one of its prompt.
    virtual int page_rows() const { return kScreenRows - 1; }
    // Current cursor column 1-80, needed by `more` to count rows.
    virtual int cursor_col() const { return 1; }
};

class Interpreter {
public:
    // bundled_7plus: the bundled encoder, beside the program. A command word that
    // is not built in names a program on PATH or in the bundled encoder's folder
    // (in that order; never in the current folder); the bundled encoder itself
    // runs for the word 7PLUS when neither holds a 7PLUS. A batch file is run
    // from the current folder when named with its extension (encode.bat).
    Interpreter(DosFs& fs, ConsoleIo& console, std::filesystem::path bundled_7plus);

    // Runs one command line to completion. Failures of the command are shown as
    // the interpreter's messages and are never raised.
    void run(const Text& line);

    // The last outside program started by the last line run (a batch file's
    // last one, for instance the encoder that encode.bat starts).
    const ProgramOutcome& last_program() const { return last_program_; }

private:
    struct Context;
    using Args = std::vector<Text>;

    // A line: pipes and redirections, then the command of each stage.
    void run_line(const Text& line, Context& ctx);
    void run_stage(const Text& stage, Context& ctx);
    void run_command(const Text& command, Context& ctx);

    // Built-in commands (builtin_commands.cpp).
    void cmd_dir(const Args& args, Context& ctx);
    void cmd_more(const Args& args, Context& ctx);
    void cmd_ren(const Args& args, Context& ctx);
    void cmd_move(const Args& args, Context& ctx);
    void cmd_del(const Args& args, Context& ctx);
    void cmd_cd(const Args& args, Context& ctx);
    void cmd_echo(const Text& tail, Context& ctx);

    // Batch files (interpreter.cpp): runs one, and any it hands over to.
    void run_batch(std::filesystem::path batch, const Context& ctx);

    // Outside programs (programs.cpp).
    struct Found {
        enum class Kind { none, program, batch, bundled } kind = Kind::none;
        std::filesystem::path path;
    };
    Found find_command(const Text& word) const;
    void run_program(const Found& found, const Text& tail, Context& ctx);

    DosFs& fs_;
    ConsoleIo& console_;
    std::filesystem::path bundled_7plus_;
    ProgramOutcome last_program_;
};

}  // namespace ulvex::platform::interpreter
