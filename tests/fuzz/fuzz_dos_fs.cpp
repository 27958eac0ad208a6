// SPDX-License-Identifier: GPL-3.0-or-later
// DOS names on the Linux file system: resolving, wildcard listings, changing
// directory, and the wildcard matcher and ren target names, on any names.
//
// Input: lines, each an operation letter and its argument:
//   r NAME     resolve          c PATH   change_directory
//   m PATTERN  match (files)    M PATTERN match (files and folders)
//   w PATTERN<TAB>NAME  wildcard_match    n TARGET<TAB>NAME  rename_target
// Every input starts afresh in a scratch tree of this process: drive C: is the
// scratch root (the parent of the start directory), D: a folder in it, E: a
// folder that does not exist.
//
// Properties:
// - only RunError escapes the file system operations;
// - a resolved path, a listed entry and the current directory stay inside the
//   root of their drive, which is inside the scratch root; "exists" tells the
//   truth; the DOS path starts with the drive; resolving the DOS path again
//   gives the same DOS path;
// - listings hold only files (and folders when asked for), sorted by name,
//   each under its own DOS name;
// - wildcard matching: a name without wildcards matches itself, "*.*" matches
//   every name, a pattern without wildcards matches only the same name (letter
//   case and a trailing dot aside), and putting '?' for characters or '*' for
//   the end of the base name or extension keeps a name matching;
// - ren targets: a wildcard only from the old name, never longer than
//   the longer of pattern and name per part; 8.3 pattern and name give an 8.3
//   name; "*.*" keeps the name, a target without wildcards is the name itself.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ulvex::RunError;
using ulvex::Text;
using ulvex::platform::DosFs;

[[noreturn]] void fail(const char* what, const Text& arg) {
    std::fprintf(stderr, "fuzz_dos_fs: %s [", what);
    for (unsigned char c : arg) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "]\n");
    std::abort();
}

// Under $TMPDIR when set (scripts/fuzz.sh gives each run its own).
struct Scratch {
    ulvex::testing_support::ScratchFolder folder{"fuzz-dosfs"};
    fs::path root = fs::canonical(folder.path());
    fs::path start, drive_d, drive_e;
    std::string env_d, env_e;

    Scratch() {
        start = root / "winpack";
        drive_d = root / "d";
        drive_e = root / "missing";
        env_d = drive_d.string();
        env_e = drive_e.string();
        for (const char* dir : {"winpack/upload/Docs", "winpack/mail/send", "d/Deep/deeper"})
            fs::create_directories(root / dir);
        for (const char* file :
             {"winpack/ulvex.cfg", "winpack/upload/a.txt", "winpack/upload/README",
              "winpack/upload/citt\xc3\xa0.dat", "winpack/upload/x.y.z", "winpack/upload/upload.$$$",
              "winpack/upload/Abc", "winpack/upload/abc", "winpack/upload/\xe6\x97\xa5.txt",
              "winpack/upload/Docs/note.txt", "winpack/mail/send/01020304.txt",
              "winpack/upload/01020304.&\xc2\xa3&", "d/file.bin", "d/Deep/deeper/end"})
            std::ofstream(root / file) << "x";
    }
    const char* getenv(const char* name) const {
        if (std::string_view(name) == "ULVEX_DRIVE_D") return env_d.c_str();
        if (std::string_view(name) == "ULVEX_DRIVE_E") return env_e.c_str();
        return nullptr;
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

bool within(const fs::path& p, const fs::path& root) {
    const fs::path n = p.lexically_normal();
    for (const auto& part : p)
        if (part == ".." || part == ".") return false;
    auto pi = n.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;
        if (pi == n.end() || *pi != *ri) return false;
    }
    return true;
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void check_inside(const DosFs& dos, char drive, const fs::path& p, const Text& arg) {
    const auto root = dos.drive_root(drive);
    if (!root) fail("a result on a drive without a folder", arg);
    if (!within(*root, scratch().root)) fail("a drive root outside the scratch root", arg);
    if (!within(p, *root)) fail("a path outside the root of its drive", arg);
}

bool has_drive_prefix(const Text& dos_path, char drive) {
    return dos_path.size() >= 3 && dos_path[0] == drive && dos_path[1] == ':' && dos_path[2] == '\\';
}

void check_resolve(const DosFs& dos, const Text& arg) {
    const DosFs::Resolved r = dos.resolve(arg);
    check_inside(dos, r.drive, r.linux_path, arg);
    if (r.exists != entry_exists(r.linux_path)) fail("resolve tells wrong whether the entry exists", arg);
    if (!has_drive_prefix(r.dos_path, r.drive)) fail("a DOS path that does not start with its drive", arg);
    DosFs::Resolved again;
    try {
        again = dos.resolve(r.dos_path);
    } catch (const RunError&) {
        fail("the DOS path of a resolved name does not resolve", arg);
    }
    if (again.dos_path != r.dos_path || again.exists != r.exists || again.drive != r.drive)
        fail("resolving the DOS path again gives another entry", arg);
}

void check_match(const DosFs& dos, const Text& arg, bool with_dirs) {
    const std::vector<DosFs::Match> found = dos.match(arg, with_dirs);
    const char drive = dos.resolve_pattern(arg).first.drive;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DosFs::Match& m = found[i];
        check_inside(dos, drive, m.linux_path, arg);
        std::error_code ec;
        const auto st = fs::status(m.linux_path, ec);
        if (!fs::is_regular_file(st) && !(with_dirs && fs::is_directory(st)))
            fail("a listing holds an entry of the wrong kind", arg);
        if (DosFs::dos_name(m.linux_path) != m.name) fail("a listed entry under another name", arg);
        if (i > 0 && found[i - 1].name > m.name) fail("a listing out of order", arg);
    }
}

void check_change_directory(DosFs& dos, const Text& arg) {
    dos.change_directory(arg);
    const fs::path cwd = dos.current_dir();
    check_inside(dos, dos.current_drive(), cwd, arg);
    if (!fs::is_directory(cwd)) fail("the current directory is not a folder", arg);
    if (!has_drive_prefix(dos.current_dos_path(), dos.current_drive()))
        fail("the current DOS path does not start with its drive", arg);
}

// --- names -----------------------------------------------------------------

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }
bool special(std::string_view s) { return s == "." || s == ".."; }

struct Split {
    std::string_view base, ext;
    bool dot;
};
Split split(std::string_view s) {
    if (special(s)) return {s, {}, false};
    const auto d = s.rfind('.');
    if (d == std::string_view::npos) return {s, {}, false};
    return {s.substr(0, d), s.substr(d + 1), true};
}

Text fold(std::string_view s) {
    Text out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A name as DOS compares it: a trailing dot that opens no extension does not count.
Text canonical(std::string_view s) {
    const Split p = split(s);
    Text out(p.base);
    if (!p.ext.empty()) out += "." + Text(p.ext);
    return out;
}

// The most bytes that one part of a ren target can take.
std::size_t part_bound(std::string_view pattern, std::string_view old) {
    const auto star = pattern.find('*');
    return star == std::string_view::npos ? pattern.size() : std::max(star, old.size());
}

void check_wildcards(const Text& pattern, const Text& name, std::uint8_t salt) {
    const Text both = pattern + "\t" + name;
    if (!DosFs::wildcard_match("*.*", name)) fail("*.* does not match a name", both);
    if (!has_wildcard(pattern) && DosFs::wildcard_match(pattern, name) &&
        fold(canonical(pattern)) != fold(canonical(name)))
        fail("a pattern without wildcards matches another name", both);
    if (has_wildcard(name) || special(name)) return;
    if (!DosFs::wildcard_match(name, name)) fail("a name does not match itself", both);

    // '?' in place of some of the characters (not the dots).
    Text q = name;
    const std::size_t step = 1 + salt % 4;
    for (std::size_t i = salt % 3; i < q.size(); i += step)
        if (q[i] != '.') q[i] = '?';
    if (!DosFs::wildcard_match(q, name))
        fail("'?' for characters of a name does not match it", both + "\t" + q);

    // '*' for the end of the base name, or of the extension.
    const Split n = split(name);
    const std::size_t kb = n.base.empty() ? 0 : salt % (n.base.size() + 1);
    Text star = Text(n.base.substr(0, kb)) + "*" + (n.dot ? "." + Text(n.ext) : "");
    if (!DosFs::wildcard_match(star, name))
        fail("'*' for the end of the base name does not match", both + "\t" + star);
    if (n.dot) {
        const std::size_t ke = n.ext.empty() ? 0 : salt % (n.ext.size() + 1);
        star = Text(n.base) + "." + Text(n.ext.substr(0, ke)) + "*";
        if (!DosFs::wildcard_match(star, name))
            fail("'*' for the end of the extension does not match", both + "\t" + star);
    }
}

void check_rename(const Text& target, const Text& name) {
    const Text both = target + "\t" + name;
    const Text r = DosFs::rename_target(target, name);
    for (const char w : {'*', '?'})
        if (r.find(w) != Text::npos && name.find(w) == Text::npos)
            fail("a ren target name with a wildcard", both);
    const Split t = split(target), n = split(name);
    const std::size_t eb = part_bound(t.ext, n.ext);
    if (r.size() > part_bound(t.base, n.base) + (eb ? 1 + eb : 0)) fail("a ren target name too long", both);

    const auto dos83 = [](const Split& s) {
        return s.base.size() <= 8 && s.ext.size() <= 3 && s.base.find('.') == std::string_view::npos;
    };
    if (dos83(t) && dos83(n) && !special(target) && !special(name)) {
        const Split rs = split(r);
        if (rs.base.size() > 8 || rs.ext.size() > 3)
            fail("8.3 pattern and name give a longer ren target name", both);
    }
    if (!has_wildcard(name) && DosFs::rename_target("*.*", name) != canonical(name))
        fail("ren to *.* changes a name", both);
    if (!has_wildcard(target) && r != canonical(target))
        fail("a ren target without wildcards is not that name", both);
    if (!special(name) && DosFs::rename_target("*.txt", name) != Text(n.base) + ".txt")
        fail("ren to *.txt does not keep the base name", both);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    DosFs dos(s.start, [&s](const char* name) { return s.getenv(name); });
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    int ops = 0;
    while (pos < input.size() && ops++ < 16) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        const char op = line[0];
        const Text arg(line.substr(1));
        const auto tab = arg.find('\t');
        const Text first = tab == Text::npos ? arg : arg.substr(0, tab);
        const Text second = tab == Text::npos ? arg : arg.substr(tab + 1);
        try {
            switch (op) {
                case 'm':
                    check_match(dos, arg, false);
                    break;
                case 'M':
                    check_match(dos, arg, true);
                    break;
                case 'c':
                    check_change_directory(dos, arg);
                    break;
                case 'w':
                    check_wildcards(first, second, static_cast<std::uint8_t>(ops * 7 + arg.size()));
                    break;
                case 'n':
                    check_rename(first, second);
                    break;
                default:
                    check_resolve(dos, arg);
                    break;
            }
        } catch (const RunError&) {
            // Refused names and missing folders are raised as run-time errors.
        }
    }
    return 0;
}
