// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dos_fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/run_error.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/cp437.hpp"

namespace ulvex::platform {

namespace {

// The name under which the start directory is seen on the drive that holds it
// by default.
constexpr const char* kStartFolder = "WINPACK";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Characters that never appear in a DOS name (the colon is checked apart, as it
// is allowed after the drive letter).
bool is_invalid(char ch) {
    // Where char is signed, a byte such as 0x85 would be negative and pass for a control
    // character; accented letters must stay allowed.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return true;
    // strchr would also match the terminating zero, but a zero byte has already been refused
    // above.
    return std::strchr("\"+,;<=>[]|:", ch) != nullptr;
}

bool has_wildcard(const Text& s) { return s.find_first_of("*?") != Text::npos; }

void trim_trailing_spaces(Text& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// A component made only of dots is "." or ".."; anything longer is no name.
bool only_dots(const Text& s) { return !s.empty() && s.find_first_not_of('.') == Text::npos; }

// Symbolic links and dots are resolved as far as the path exists, so that is_within can compare
// two paths element by element. Each step that fails falls back on the plainer form instead of
// raising.
fs::path normalized(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (ec) canon = abs.lexically_normal();
    // weakly_canonical keeps a trailing separator as an empty last element.
    if (!canon.empty() && canon.filename().empty() && canon != canon.root_path()) canon = canon.parent_path();
    return canon;
}

// Whether `p` lies at or below `root` (both normalized absolute paths).
bool is_within(const fs::path& p, const fs::path& root) {
    // Whole elements are compared, not characters: /home/op2 does not lie within /home/op.
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// Counts path elements, the root included: /home/op has 3.
std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

namespace {
const DosFs::Host kSystem;
}  // namespace

// Reads the drive variables, picks the current drive and, where needed, mounts the start directory
// as \WINPACK. With no variable set and a start in /home/op/packet, C: is mounted there, is
// current, and shows that folder as C:\WINPACK.
DosFs::DosFs(const fs::path& start_dir, std::function<const char*(const char*)> getenv_fn, const Host* host)
    : cache_(make_cache(host != nullptr ? *host : kSystem)) {
    if (!getenv_fn) getenv_fn = [](const char* n) -> const char* { return std::getenv(n); };
    fs::path start = normalized(start_dir.empty() ? fs::path(".") : start_dir);

    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string var = std::string("ULVEX_DRIVE_") + letter;
        const char* value = getenv_fn(var.c_str());
        // An empty variable counts as unset, so the letter stays free.
        if (value != nullptr && *value != '\0') drives_[letter] = normalized(value);
    }

    // The current drive is the mapped one holding the start directory; with
    // several, the one whose folder lies deepest.
    std::optional<char> best;
    for (const auto& [letter, root] : drives_) {
        if (!is_within(start, root)) continue;
        // The comparison is strict: of two drives with folders equally deep, the one met first
        // stays.
        if (!best || depth(root) > depth(drives_[*best])) best = letter;
    }
    // Without a setting of its own, C: holds the start directory as \WINPACK,
    // whatever the start directory is called; when C: is mapped elsewhere and
    // no mapped drive holds the start directory, the first free letter does.
    std::optional<char> mount;
    // C: is mounted even when another drive holds the start directory. With D: at /home/op and a
    // start in /home/op/packet, D: stays current and C:\WINPACK names the same folder.
    if (!drives_.count('C')) {
        mount = 'C';
    } else if (!best) {
        for (char letter = 'D'; letter <= 'Z' && !mount; ++letter) {
            if (!drives_.count(letter)) mount = letter;
        }
    }
    if (mount) {
        drives_[*mount] = start;
        mounted_ = *mount;
        if (!best) best = mount;
    }
    current_ = best ? *best : 'C';  // all 26 letters mapped elsewhere: C: and its root
    // A drive with no entry in cwd_ is at its root, as cwd_of answers.
    if (is_within(start, drives_[current_])) cwd_[current_] = start;
}

char DosFs::current_drive() const { return current_; }

// The drive's own current folder, else its root, else an empty path for a letter that is not
// mapped.
fs::path DosFs::cwd_of(char drive) const {
    auto it = cwd_.find(drive);
    if (it != cwd_.end()) return it->second;
    auto root = drives_.find(drive);
    return root != drives_.end() ? root->second : fs::path();
}

fs::path DosFs::current_dir() const { return cwd_of(current_); }

Text DosFs::current_dos_path() const {
    return dos_path_of(current_, names_below_root(current_, cwd_of(current_)));
}

std::optional<fs::path> DosFs::drive_root(char drive) const {
    const View view(*this);
    auto it = drives_.find(fold_char(drive));
    if (it == drives_.end() || !root_there(it->first, it->second)) return std::nullopt;
    return it->second;
}

fs::path DosFs::root_or_raise(char drive) const {
    auto root = drive_root(drive);
    if (!root) raise_error(ErrorNumber::device_unavailable);
    return *root;
}

// Works on the path's text alone, without looking at the disk. With the root /home/op,
// /home/op/upload gives {"upload"} and the root itself gives an empty list.
std::vector<std::string> DosFs::names_below_root(char drive, const fs::path& dir) const {
    std::vector<std::string> names;
    auto it = drives_.find(drive);
    if (it == drives_.end()) return names;
    fs::path rel = dir.lexically_relative(it->second);
    for (const auto& part : rel) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(s);
    }
    return names;
}

fs::path DosFs::join(char drive, const std::vector<std::string>& names) const {
    // at() throws for an unmapped drive, so callers go through walk first, which raises the proper
    // run-time error.
    fs::path p = drives_.at(drive);
    for (const auto& n : names) p /= n;
    return p;
}

// On the mounted drive {"upload"} gives C:\WINPACK\UPLOAD, on another D:\UPLOAD; with no names the
// results are C:\WINPACK and D:\.
Text DosFs::dos_path_of(char drive, const std::vector<std::string>& names) const {
    Text out;
    out += drive;
    out += ":\\";
    if (drive == mounted_) out += kStartFolder;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i || drive == mounted_) out += '\\';
        out += fold_name(dos_name_of(names[i]));
    }
    return out;
}

// Splits and checks a name by its text only; whether the folders exist is left to walk. A bad form
// raises bad_file_name, a wrong root on the mounted drive path_not_found.
DosFs::Parsed DosFs::parse(const Text& name, bool wildcards_in_last) const {
    Text s = name;
    trim_trailing_spaces(s);
    if (s.empty()) raise_error(ErrorNumber::bad_file_name);

    Parsed p{current_, false, {}, false};
    std::size_t pos = 0;
    if (s.size() >= 2 && s[1] == ':' && is_ascii_letter(s[0])) {
        p.drive = fold_char(s[0]);
        pos = 2;
    }
    // Checking starts after the drive prefix, so its colon is spared and any later one is refused.
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (is_invalid(s[i])) raise_error(ErrorNumber::bad_file_name);
    }
    p.absolute = pos < s.size() && is_separator(s[pos]);

    Text part;
    auto finish = [&]() {
        // Doubled or leading separators yield empty parts, which are dropped: A\\B reads as A\B.
        if (!part.empty()) {
            if (part.front() == ' ') raise_error(ErrorNumber::bad_file_name);
            trim_trailing_spaces(part);
            p.parts.push_back(part);
        }
        part.clear();
    };
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (is_separator(s[i]))
            finish();
        else
            part += s[i];
    }
    finish();
    // True when the name can only mean a folder: "D:", "UPLOAD\" or "..". When it is false there
    // is at least one part, which lets resolve subtract 1 safely from the unsigned size.
    p.folder = p.parts.empty() || is_separator(s.back()) || p.parts.back() == "." || p.parts.back() == "..";

    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const Text& c = p.parts[i];
        bool last = i + 1 == p.parts.size();
        if (has_wildcard(c) && !(wildcards_in_last && last)) raise_error(ErrorNumber::bad_file_name);
        if (only_dots(c) && c.size() > 2) raise_error(ErrorNumber::bad_file_name);
    }
    if (p.absolute && p.drive == mounted_) {
        // The drive's root holds the start directory alone, as \WINPACK; the
        // root itself cannot be reached (. and .. stay on it, as on any root).
        std::size_t i = 0;
        while (i < p.parts.size() && only_dots(p.parts[i])) ++i;
        if (i == p.parts.size() || fold_name(p.parts[i]) != kStartFolder)
            raise_error(ErrorNumber::path_not_found);
        // Leading dots and WINPACK itself go, as the root of the drive already stands for that
        // folder: \WINPACK\UPLOAD\A.TXT leaves {UPLOAD, A.TXT}.
        p.parts.erase(p.parts.begin(), p.parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        if (p.parts.empty()) p.folder = true;
    }
    return p;
}

// Follows the first `count` parts from the root or the drive's current folder and returns the
// names as they are spelled on disk. A part that is missing or is no folder raises path_not_found.
std::vector<std::string> DosFs::walk(const Parsed& p, std::size_t count) const {
    // Called only for the error it raises when the drive is not available.
    root_or_raise(p.drive);
    std::vector<std::string> names;
    if (!p.absolute) names = names_below_root(p.drive, cwd_of(p.drive));
    for (std::size_t i = 0; i < count; ++i) {
        const Text& c = p.parts[i];
        if (c == ".") continue;
        if (c == "..") {
            // At the root there is nothing to take off, so ".." stays there.
            if (!names.empty()) names.pop_back();
            continue;
        }
        const fs::path here = join(p.drive, names);
        auto found = find_entry(here, c);
        if (!found || !is_folder_entry(here, *found)) raise_error(ErrorNumber::path_not_found);
        names.push_back(*found);
    }
    return names;
}

// Finds the Linux path for a DOS name. The folders must exist, but a missing last part is no
// error: the result then has exists false and the path where the file would be made.
DosFs::Resolved DosFs::resolve(const Text& name) const {
    const View view(*this);
    Parsed p = parse(name, false);
    std::size_t dirs = p.folder ? p.parts.size() : p.parts.size() - 1;
    std::vector<std::string> names = walk(p, dirs);

    Resolved r;
    r.drive = p.drive;
    if (p.folder) {
        r.linux_path = join(p.drive, names);
        r.exists = true;
        r.dos_path = dos_path_of(p.drive, names);
        return r;
    }
    const Text& last = p.parts.back();
    auto found = find_entry(join(p.drive, names), last);
    if (found) {
        names.push_back(*found);
        r.linux_path = join(p.drive, names);
        r.exists = true;
        r.dos_path = dos_path_of(p.drive, names);
    } else {
        // A new file keeps the letter case it was given, while its DOS path is folded: New.txt is
        // made as New.txt and shown as NEW.TXT.
        r.linux_path = join(p.drive, names) / linux_name(last);
        r.exists = false;
        r.dos_path = dos_path_of(p.drive, names);
        // The root of a drive, such as D:\, already ends in a separator.
        if (r.dos_path.back() != '\\') r.dos_path += '\\';
        r.dos_path += fold_name(last);
    }
    return r;
}

// Returns the folder and the last part apart. That part is not looked up, since it may hold
// wildcards; it is empty when the pattern names only a folder.
std::pair<DosFs::Resolved, Text> DosFs::resolve_pattern(const Text& pattern) const {
    const View view(*this);
    Parsed p = parse(pattern, true);
    Text last;
    std::size_t dirs = p.parts.size();
    if (!p.folder) {
        last = p.parts.back();
        --dirs;
    }
    std::vector<std::string> names = walk(p, dirs);
    Resolved dir;
    dir.drive = p.drive;
    dir.linux_path = join(p.drive, names);
    dir.exists = true;
    dir.dos_path = dos_path_of(p.drive, names);
    return {dir, last};
}

std::vector<DosFs::Match> DosFs::match(const Text& pattern, bool with_dirs) const {
    const View view(*this);
    const auto resolved = resolve_pattern(pattern);
    const fs::path& folder_path = resolved.first.linux_path;
    // A pattern that names only a folder stands for all of its entries.
    const Text wanted = resolved.second.empty() ? Text("*.*") : resolved.second;
    return matches_in(folder_path, wanted, with_dirs);
}

// Sets the current folder of the drive named in the path; neither the current drive nor the
// process's own directory changes.
void DosFs::change_directory(const Text& path) {
    const View view(*this);
    Resolved r;
    try {
        r = resolve(path);
    } catch (const RunError& e) {
        // Only the access error keeps its number; a malformed name, for one, is reported as
        // path_not_found.
        if (e.number() == ErrorNumber::path_file_access_error) throw;
        raise_error(ErrorNumber::path_not_found);
    }
    // resolve also succeeds for ordinary files, hence the folder test.
    if (!r.exists || !is_dir(r.linux_path)) raise_error(ErrorNumber::path_not_found);
    // On a folder X_OK asks for the right to enter it. errno must be read before any other call
    // can change it.
    if (::access(r.linux_path.c_str(), X_OK) != 0)
        raise_error(errno == EACCES || errno == EPERM ? ErrorNumber::path_file_access_error
                                                      : ErrorNumber::path_not_found);
    cwd_[r.drive] = r.linux_path;
}

Text DosFs::dos_name(const fs::path& entry) { return dos_name_of(entry.filename().native()); }

Text DosFs::dos_name_of(std::string_view name) {
    // Plain ASCII is the same in both.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return Text(name);
    return cp437::from_utf8(name, '?');
}

std::string DosFs::linux_name(const Text& component) { return cp437::to_utf8(component); }

}  // namespace ulvex::platform
