// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces shared by the parts of the built-in command interpreter: where a
// command's output goes, what it reads, and the interpreter's messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interpreter/interpreter.hpp"
#include "platform/run_error.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::platform::interpreter {

// Standard output of a command: the console, a pipe buffer, a file or NUL.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual bool is_console() const { return false; }
    virtual bool is_null() const { return false; }
};

class ConsoleOutput : public Output {
public:
    explicit ConsoleOutput(ConsoleIo& console) : console_(console) {}
    void write(std::string_view bytes) override { console_.write(bytes); }
    bool is_console() const override { return true; }

private:
    ConsoleIo& console_;
};

class BufferOutput : public Output {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

class NullOutput : public Output {
public:
    void write(std::string_view) override {}
    bool is_null() const override { return true; }
};

// Output into an open file; remembers the first failing write.
class FileOutput : public Output {
public:
    explicit FileOutput(int fd) : fd_(fd) {}
    void write(std::string_view bytes) override;
    int fd() const { return fd_.get(); }
    // 0, or the errno of the first write that failed (nothing is written after it).
    int error() const { return error_; }

private:
    Fd fd_;
    int error_ = 0;
};

// The interpreter's messages (code page 437).
inline constexpr std::string_view kBadCommand = "Comando o nome di file non valido";
inline constexpr std::string_view kFileNotFound = "File non trovato";
inline constexpr std::string_view kDuplicate = "File duplicato o file non trovato";
inline constexpr std::string_view kBadPath = "Percorso non valido";
inline constexpr std::string_view kSyntax = "Sintassi del comando errata";
inline constexpr std::string_view kMissingParameter = "Parametro obbligatorio mancante";
inline constexpr std::string_view kTooManyParameters = "Numero di parametri errato";
inline constexpr std::string_view kAccessDenied = "Accesso negato";
inline constexpr std::string_view kBadDrive = "Unit\x85 specificata non valida";
inline constexpr std::string_view kDiskFull = "Disco pieno";
inline constexpr std::string_view kWriteError = "Errore di scrittura";

// The message for a failure of the file system layer (its error number).
std::string_view message_for(ErrorNumber number);
// The message for a failing system call (errno).
std::string_view message_for_errno(int err);

// Splits a command tail into words at the delimiters; double quotes group a
// word (and are removed); nothing else is special.
std::vector<Text> split_words(std::string_view tail, std::string_view delimiters);

// Entries whose names start with a dot count as hidden: commands pass them over.
bool is_hidden(const Text& name);

// The device a name refers to (NUL and CON, also with a folder or an extension:
// "nul", "NUL", "nul.", "c:\nul.txt"), if any.
enum class Device { none, nul, con };
Device device_of(const Text& name);

// A drive letter and a colon, nothing else ("c:").
bool is_drive_word(std::string_view word);
bool has_wildcards(std::string_view name);
// A name in a DOS folder ("C:\WINPACK" and "X.TXT" give "C:\WINPACK\X.TXT").
Text join_dos(const Text& dir, const Text& name);
// The whole content of a file; false when it cannot be read.
bool read_whole_file(const std::filesystem::path& path, std::string& data);

struct Interpreter::Context {
    Output* out = nullptr;

    // Standard input: none (nothing piped or redirected), bytes (a pipe, NUL)
    // or a file.
    enum class Input { none, data, file };
    Input input = Input::none;
    std::string input_data;
    std::filesystem::path input_file;

    // Batch state: inside a batch file, its echo setting, and the batch file a
    // line has handed over to (a batch file started from a batch file replaces it).
    bool in_batch = false;
    bool echo = true;
    std::optional<std::filesystem::path> next_batch;

    void say(std::string_view message) const {
        out->write(message);
        out->write("\r\n");
    }
};

}  // namespace ulvex::platform::interpreter
