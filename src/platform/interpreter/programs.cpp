// SPDX-License-Identifier: GPL-3.0-or-later
// Outside programs: looked up on PATH and beside Ulvex (never in the current
// folder), started directly (no shell), their output turned from UTF-8 into
// code page 437.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/interpreter/internal.hpp"
#include "platform/run_error.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/fd.hpp"

namespace ulvex::platform::interpreter {

namespace stdfs = std::filesystem;

namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool is_executable_file(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool is_plain_file(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fits(const stdfs::path& p, bool executable) {
    return executable ? is_executable_file(p) : is_plain_file(p);
}

// The entry of `dir` named like one of `names` in its usual spellings (as
// written, in lower and in upper case), the earlier names first: no listing of
// the folder is needed for those.
std::optional<stdfs::path> find_usual(const stdfs::path& dir, const std::vector<Text>& names,
                                      bool executable) {
    for (const Text& n : names) {
        const Text lower = ascii_lower(n), upper = ascii_upper(n);
        for (const Text* candidate : {&n, &lower, &upper}) {
            if (candidate != &n && (*candidate == n || (candidate == &upper && upper == lower))) continue;
            const stdfs::path p = dir / DosFs::linux_name(*candidate);
            if (fits(p, executable)) return p;
        }
    }
    return std::nullopt;
}

// The entry of `dir` named like one of `names` in any other spelling, from
// the folder's names, the earlier names first.
std::optional<stdfs::path> find_spelled(const DosFs& fs, const stdfs::path& dir,
                                        const std::vector<Text>& names, bool executable) {
    for (const auto& spellings : fs.spellings(dir, names)) {
        for (const std::string& spelling : spellings) {
            stdfs::path p = dir / spelling;
            if (fits(p, executable)) return p;
        }
    }
    return std::nullopt;
}

// The entry of `dir` named like one of `names` (without regard to case), the
// earlier names first; executables only when `executable`.
std::optional<stdfs::path> find_in(const DosFs& fs, const stdfs::path& dir, const std::vector<Text>& names,
                                   bool executable) {
    if (auto p = find_usual(dir, names, executable)) return p;
    return find_spelled(fs, dir, names, executable);
}

// The names under which a command word is looked for: the word itself, and the
// word with the suffix .com or .exe added, or without it when it has one.
std::vector<Text> program_names(const Text& word) {
    if (ends_with_ci(word, ".exe") || ends_with_ci(word, ".com"))
        return {word, word.substr(0, word.size() - 4)};
    return {word, word + ".com", word + ".exe"};
}

// Whether the bundled encoder, which looks a name up in the current folder
// without regard to the case of a-z only, finds `entry` under `word` (UTF-8).
// An accented letter typed in the other case (CITT\xC3\xA0 upper-cased to
// CITT\xE2\x95\x96) it would not find: such a name reaches it as the entry's path,
// so that the parts carry the file's own name.
bool bundled_finds(const std::string& word, const stdfs::path& entry, const stdfs::path& cwd) {
    std::string written = word;
    for (char& c : written) {
        if (c == '\\') c = '/';
    }
    // ".\NAME" is NAME in the current folder (the form for a name that begins
    // with '-', which would otherwise be taken for an option).
    while (written.rfind("./", 0) == 0) written.erase(0, 2);
    return ascii_iequals(written, entry.lexically_relative(cwd).string());
}

bool is_7plus(const Text& word) {
    return ascii_iequals(word, "7PLUS") || ascii_iequals(word, "7PLUS.EXE") ||
           ascii_iequals(word, "7PLUS.COM");
}

// Output of a program: UTF-8 to code page 437, character by character ('?' for
// what code page 437 cannot show), and a line feed alone becomes CR LF.
class Utf8ToCp437 {
public:
    std::string feed(std::string_view chunk) {
        pending_.append(chunk);
        std::string out;
        std::string_view s = pending_;
        std::size_t i = 0;
        while (i < s.size()) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                emit(out, static_cast<char>(b));
                ++i;
                continue;
            }
            const std::size_t need = cp437::utf8_length(b);
            if (need != 0 && s.size() - i < need) {
                // Wait for the rest of the character unless what is there
                // already cannot belong to it.
                bool continuation = true;
                for (std::size_t k = i + 1; k < s.size(); ++k) {
                    continuation = continuation && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
                }
                if (continuation) break;
            }
            char byte = '?';
            i += cp437::convert_one(s.substr(i), '?', cp437::Accept::glyphs, byte);
            emit(out, byte);
        }
        pending_.erase(0, i);
        return out;
    }

    // At the end of the output: an unfinished character shows as '?'.
    std::string finish() {
        std::string out;
        for (std::size_t k = 0; k < pending_.size(); ++k) emit(out, '?');
        pending_.clear();
        return out;
    }

private:
    void emit(std::string& out, char b) {
        if (b == '\n' && last_ != '\r') out.push_back('\r');
        out.push_back(b);
        last_ = b;
    }

    std::string pending_;
    char last_ = '\0';
};

Fd open_null(int flags) { return Fd(::open("/dev/null", flags | O_CLOEXEC)); }

// Standard input with the given bytes, as a file in memory read from its start.
Fd input_from_bytes(const std::string& data) {
    Fd fd(static_cast<int>(::syscall(SYS_memfd_create, "ulvex-input", MFD_CLOEXEC)));
    if (fd.get() < 0) return fd;
    if (write_fully(fd.get(), data) != 0) return Fd();
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Fd();
    return fd;
}

// In the child, between fork and execve: only async-signal-safe calls.
void move_fd_to(int from, int to) {
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);
    } else {
        ::dup2(from, to);
    }
}

[[noreturn]] void exec_child(const char* path, char* const argv[], const char* cwd, int in, int out,
                             int err_pipe, int max_fd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A program started for a command does not outlive Ulvex: ended by a
    // signal mid-job, it takes the running encoder with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    move_fd_to(in, 0);
    move_fd_to(out, 1);
    move_fd_to(out, 2);
    // Nothing else of the program's open files goes to the child.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
        for (int fd = 3; fd < max_fd; ++fd) {
            if (fd != err_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    int e = 0;
    if (::chdir(cwd) != 0) {
        e = errno;
    } else {
        ::execve(path, argv, environ);
        e = errno;
    }
    (void)write_fully(err_pipe, {reinterpret_cast<const char*>(&e), sizeof e});  // async-signal-safe
    ::_exit(127);
}

}  // namespace

Interpreter::Found Interpreter::find_command(const Text& word) const {
    Found none;
    if (word.empty() || has_wildcards(word)) return none;

    // A word with a folder in it says where the command is.
    if (word.find_first_of("\\/:") != Text::npos) {
        stdfs::path dir;
        Text last;
        try {
            auto [resolved, name] = fs_.resolve_pattern(word);
            dir = resolved.linux_path;
            last = name;
        } catch (const RunError&) {
            return none;
        }
        if (last.empty()) return none;
        if (ends_with_ci(last, ".bat")) {
            if (auto p = find_in(fs_, dir, {last}, false)) return {Found::Kind::batch, *p};
            return none;
        }
        if (auto p = find_in(fs_, dir, program_names(last), true)) return {Found::Kind::program, *p};
        if (auto p = find_in(fs_, dir, {last + ".bat"}, false)) return {Found::Kind::batch, *p};
        return none;
    }

    // A batch file named with its extension is the current folder's own.
    if (ends_with_ci(word, ".bat")) {
        if (auto p = find_in(fs_, fs_.current_dir(), {word}, false)) return {Found::Kind::batch, *p};
        return none;
    }

    // Any other word is a program: on PATH, then beside Ulvex, and for 7PLUS at
    // last the bundled encoder. Never from the current folder, which during a
    // job is the upload folder: whatever was received there to be sent on is
    // never run. Relative entries of PATH would name the current folder too and
    // are passed over. A folder named twice (or through a link) is looked at
    // once. The usual spellings of the names are looked for in every folder
    // first; only when none has them are the folders listed for other
    // spellings, in the same order.
    const std::vector<Text> names = program_names(word);
    struct Folder {
        stdfs::path dir;
        struct stat st;
    };
    std::vector<Folder> folders;
    auto consider = [&](const stdfs::path& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        for (const Folder& f : folders)
            if (f.st.st_dev == st.st_dev && f.st.st_ino == st.st_ino) return;
        folders.push_back({dir, st});
    };
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') consider(stdfs::path(std::string(entry)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!bundled_7plus_.empty()) consider(bundled_7plus_.parent_path());
    for (const Folder& f : folders) {
        if (auto p = find_usual(f.dir, names, true)) return {Found::Kind::program, *p};
    }
    for (const Folder& f : folders) {
        if (auto p = find_spelled(fs_, f.dir, names, true)) return {Found::Kind::program, *p};
    }
    if (!bundled_7plus_.empty() && is_7plus(word) && is_executable_file(bundled_7plus_))
        return {Found::Kind::bundled, bundled_7plus_};
    return none;
}

void Interpreter::run_program(const Found& found, const Text& tail, Context& ctx) {
    // The words after the command word, split as a C runtime splits them. Words
    // that name existing entries become their Linux paths (for the bundled
    // encoder, which knows DOS names, only those it would not find as written;
    // never switches such as "/ex").
    std::vector<std::string> words;
    words.push_back(found.path.string());
    // A program run here sees DOS names: the bundled encoder writes the name
    // of the file it encodes in code page 437, whatever its Linux spelling.
    if (found.kind == Found::Kind::bundled) words.emplace_back("--dos-names");
    for (const Text& w : split_words(tail, " \t")) {
        std::string arg = cp437::to_utf8(w);
        if (!w.empty() && w.front() != '/' && !has_wildcards(w)) {
            try {
                const DosFs::Resolved r = fs_.resolve(w);
                if (r.exists && (found.kind == Found::Kind::program ||
                                 !bundled_finds(arg, r.linux_path, fs_.current_dir()))) {
                    arg = r.linux_path.string();
                }
            } catch (const RunError&) {
                // not a name: passed as written
            }
        }
        words.push_back(std::move(arg));
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string cwd = fs_.current_dir().string();

    Fd in;
    switch (ctx.input) {
        case Context::Input::none:
            in = open_null(O_RDONLY);
            break;
        case Context::Input::data:
            in = input_from_bytes(ctx.input_data);
            break;
        case Context::Input::file:
            in = Fd(::open(ctx.input_file.c_str(), O_RDONLY | O_CLOEXEC));
            break;
    }
    if (in.get() < 0) {
        ctx.say(ctx.input == Context::Input::file ? kFileNotFound : kBadCommand);
        return;
    }
    Fd out_read, out_write;
    if (ctx.out->is_null()) {
        out_write = open_null(O_WRONLY);
    } else {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            out_read = Fd(p[0]);
            out_write = Fd(p[1]);
        }
    }
    int ep[2];
    if (out_write.get() < 0 || ::pipe2(ep, O_CLOEXEC) != 0) {
        ctx.say(kBadCommand);
        return;
    }
    Fd err_read(ep[0]), err_write(ep[1]);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    const pid_t pid = ::fork();
    if (pid < 0) {
        ctx.say(kBadCommand);
        return;
    }
    if (pid == 0) {
        exec_child(argv[0], argv.data(), cwd.c_str(), in.get(), out_write.get(), err_write.get(), max_fd);
    }
    in.reset();
    out_write.reset();
    err_write.reset();

    if (out_read.get() >= 0) {
        Utf8ToCp437 convert;
        char buf[4096];
        while (true) {
            const ssize_t n = read_some(out_read.get(), buf, sizeof buf);
            if (n <= 0) break;
            const std::string text = convert.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            if (!text.empty()) ctx.out->write(text);
        }
        const std::string rest = convert.finish();
        if (!rest.empty()) ctx.out->write(rest);
    }
    int exec_errno = 0;
    const ssize_t got = read_some(err_read.get(), &exec_errno, sizeof exec_errno);
    int status = 0;
    (void)retry_on_eintr([&] { return ::waitpid(pid, &status, 0); });
    // The program's exit status means nothing to the interpreter (it is kept
    // for the caller); only a program that could not be started is reported.
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        last_program_ = ProgramOutcome{};
        ctx.say(kBadCommand);
        return;
    }
    last_program_.started = true;
    last_program_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    last_program_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace ulvex::platform::interpreter
