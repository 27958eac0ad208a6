// SPDX-License-Identifier: GPL-3.0-or-later
// The interpreter's built-in commands: dir, more, ren, move, del and cd.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/interpreter/internal.hpp"
#include "platform/pc_keys.hpp"
#include "platform/run_error.hpp"
#include "platform/screen_image.hpp"
#include "platform/toolkit/rename.hpp"

namespace ulvex::platform::interpreter {

namespace stdfs = std::filesystem;

namespace {

// Screen width: a character written in the last column moves the cursor to the next row.
constexpr int kColumns = kScreenCols;

// Splits arguments into switches ("/x") and the others.
void separate_switches(const std::vector<Text>& args, std::vector<Text>& names, std::vector<Text>& switches) {
    // The order within each group is kept, which cmd_move relies on to find its destination as the
    // last name. An empty argument has no first character to test, so it counts as a name.
    for (const Text& a : args) {
        if (!a.empty() && a.front() == '/')
            switches.push_back(a);
        else
            names.push_back(a);
    }
}

// 1234567 as "1.234.567".
Text group_thousands(unsigned long long value) {
    Text digits = std::to_string(value);
    Text out;
    // A dot goes in wherever the number of digits still to come is a multiple of three, but not
    // before the first digit. With 1234567 that is before index 1 (six left) and index 4 (three
    // left).
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
        out.push_back(digits[i]);
    }
    return out;
}

// Text already as wide as the column or wider comes back whole: nothing is cut, so a long name
// pushes the rest of its line to the right.
Text pad_right(Text s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

Text pad_left(const Text& s, std::size_t width) {
    return s.size() < width ? Text(width - s.size(), ' ') + s : s;
}

// One row of the listing. The name is kept apart from any path because the "." and ".." rows are
// read from folders whose real names differ.
struct Listed {
    Text name;
    bool is_dir = false;
    unsigned long long size = 0;
    std::time_t mtime = 0;
};

// Fills in everything but the name. Links are followed, so a link to a folder is listed as a
// folder; a link that leads nowhere gives false, the entry keeps its values and cmd_dir leaves the
// row out.
bool stat_entry(const stdfs::path& path, Listed& entry) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.size = entry.is_dir ? 0 : static_cast<unsigned long long>(st.st_size);
    entry.mtime = st.st_mtime;
    return true;
}

// One line of the listing: name and extension columns, size or <DIR>, date
// mm-dd-yy and time.
Text listing_line(const Listed& e) {
    Text base = e.name;
    Text ext;
    if (e.name != "." && e.name != "..") {
        // Only the last dot separates the extension: "a.b.txt" gives "a.b" and "txt". A dot in
        // first place does not count, so such a name stays whole in the name column.
        if (const auto dot = e.name.rfind('.'); dot != Text::npos && dot > 0) {
            base = e.name.substr(0, dot);
            ext = e.name.substr(dot + 1);
        }
    }
    // Names are shown in capitals, as the folder line is.
    Text line = pad_right(ascii_upper(base), 8) + " " + pad_right(ascii_upper(ext), 3);
    // Both forms are 14 characters wide, which keeps the date column in line for folders and
    // files.
    line += e.is_dir ? Text(" <DIR>        ") : pad_left(group_thousands(e.size), 14);
    std::tm tm{};
    localtime_r(&e.mtime, &tm);
    // tm_mon starts at 0, hence the + 1. tm_year counts from 1900, so the year 2024 is 124 and is
    // shown as 24.
    char when[32];
    (void)std::snprintf(when, sizeof when, " %02d-%02d-%02d  %2d:%02d", tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_year % 100, tm.tm_hour, tm.tm_min);
    return line + when;
}

// The matches of dir, ren, move and del all pass through here, so a pattern cannot reach a hidden
// entry by accident, and naming one outright finds nothing either.
std::vector<DosFs::Match> visible(std::vector<DosFs::Match> matches) {
    std::erase_if(matches, [](const DosFs::Match& m) { return is_hidden(m.name); });
    return matches;
}

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// folder.
bool is_folder(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(p, ec);
}

// Moves a file, replacing the target; across file systems by copying. 0 or the errno.
int move_file(const stdfs::path& from, const stdfs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // Only a move between file systems falls through to copying. Any other failure of rename is
    // final and leaves the source where it was.
    if (errno != EXDEV) return errno;
    std::error_code ec;
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        stdfs::remove(to, ignored);
        return ec.value();
    }
    // The source goes only after the copy is complete. If it cannot be removed, both files exist
    // and the caller gets the error.
    if (::unlink(from.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

void Interpreter::cmd_dir(const Args& args, Context& ctx) {
    std::vector<Text> names, switches;
    separate_switches(args, names, switches);
    if (names.size() > 1) {
        ctx.say(kTooManyParameters);
        return;
    }

    // The folder and the pattern of its entries to list; a folder alone lists
    // all of it.
    DosFs::Resolved dir;
    Text pattern = "*.*";
    if (names.empty()) {
        dir = fs_.resolve(".");
    } else if (!has_wildcards(names[0]) && fs_.resolve(names[0]).exists &&
               is_folder(fs_.resolve(names[0]).linux_path)) {
        dir = fs_.resolve(names[0]);
    } else {
        // Anything that is not an existing folder is split into a folder and a last part, which
        // becomes the pattern. An empty last part leaves "*.*" in force.
        auto [folder, last] = fs_.resolve_pattern(names[0]);
        dir = folder;
        if (!last.empty()) pattern = last;
    }

    std::vector<Listed> entries;
    // A root such as "C:\" is three characters long and has no "." and ".." rows; longer paths get
    // them.
    const bool root = dir.dos_path.size() <= 3;
    if (!root) {
        for (const char* dots : {".", ".."}) {
            if (!DosFs::wildcard_match(pattern, dots)) continue;
            Listed e;
            e.name = dots;
            // dots[1] is the terminating zero for "." and a dot for "..", so the first reads the
            // folder itself and the second its parent.
            if (stat_entry(dots[1] ? dir.linux_path.parent_path() : dir.linux_path, e)) entries.push_back(e);
        }
    }
    // The dot rows had to be added by hand above, since visible drops names that start with a dot.
    // An entry that disappears between the match and the stat is left out.
    for (const auto& m : visible(fs_.match(join_dos(dir.dos_path, pattern), true))) {
        Listed e;
        e.name = m.name;
        if (stat_entry(m.linux_path, e)) entries.push_back(e);
    }

    struct statvfs vfs {};
    // When the file system cannot be queried, the serial number and the free space are shown as
    // zero and the listing goes on.
    const bool have_vfs = ::statvfs(dir.linux_path.c_str(), &vfs) == 0;
    const unsigned long serial = have_vfs ? static_cast<unsigned long>(vfs.f_fsid) : 0;
    // The low 32 bits are shown as two groups of four hex digits: 0x12345678 becomes "1234-5678".
    char serial_text[16];
    (void)std::snprintf(serial_text, sizeof serial_text, "%04lX-%04lX", (serial >> 16) & 0xFFFF,
                        serial & 0xFFFF);

    Text out = "\r\n";
    // In code page 437 \x85 is an a with a grave accent and \x8A an e with one. The space after
    // each also ends the hex escape, which would otherwise swallow any hex digits that followed.
    out += " Il volume nell'unit\x85 ";
    out += dir.drive;
    out += " \x8A ULVEX\r\n";
    out += " Numero di serie del volume: " + Text(serial_text) + "\r\n";
    out += " Directory di " + dir.dos_path + "\r\n\r\n";
    // The heading is still shown when nothing matched. It has to be written before say, which
    // sends its message straight to the same output.
    if (entries.empty()) {
        ctx.out->write(out);
        ctx.say(kFileNotFound);
        return;
    }
    unsigned long long files = 0, bytes = 0;
    for (const Listed& e : entries) {
        out += listing_line(e) + "\r\n";
        // Folders have a row of their own but count neither as files nor towards the bytes.
        if (!e.is_dir) {
            ++files;
            bytes += e.size;
        }
    }
    // f_bavail is the space open to ordinary users, counted in units of f_frsize. Both are widened
    // before the multiplication so that large disks do not overflow a narrower type.
    const unsigned long long free_bytes = have_vfs ? static_cast<unsigned long long>(vfs.f_bavail) *
                                                         static_cast<unsigned long long>(vfs.f_frsize)
                                                   : 0;
    out +=
        pad_left(std::to_string(files), 9) + " file(s) " + pad_left(group_thousands(bytes), 14) + " byte\r\n";
    // The width 32 is that of the line above up to its byte total, 9 + 9 + 14 characters, so the
    // two numbers end in the same column.
    out += pad_left(group_thousands(free_bytes), 32) + " byte disponibili\r\n";
    ctx.out->write(out);
}

void Interpreter::cmd_more(const Args& args, Context& ctx) {
    std::vector<Text> names, switches;
    separate_switches(args, names, switches);
    if (names.size() > 1) {
        ctx.say(kTooManyParameters);
        return;
    }
    // The whole input is loaded before anything is shown. A file named on the command line wins
    // over piped or redirected input.
    std::string text;
    if (!names.empty()) {
        const DosFs::Resolved r = fs_.resolve(names[0]);
        if (!r.exists || is_folder(r.linux_path) || !read_whole_file(r.linux_path, text)) {
            ctx.say(kFileNotFound);
            return;
        }
    } else if (ctx.input == Context::Input::data) {
        text = ctx.input_data;
    } else if (ctx.input == Context::Input::file) {
        if (!read_whole_file(ctx.input_file, text)) {
            ctx.say(kFileNotFound);
            return;
        }
    } else {
        return;  // nothing piped or redirected
    }
    // Ctrl-Z is the DOS end-of-file mark: "ab", 0x1A, "cd" shows only "ab", on the screen and in
    // redirected output alike.
    if (const auto eof = text.find('\x1A'); eof != std::string::npos) text.resize(eof);

    // Redirected output gets the text as it is, without prompts and without the line-end
    // conversion done below.
    if (!ctx.out->is_console()) {
        ctx.out->write(text);
        return;
    }

    // Paging: rows are counted as the screen fills them (a line of more than 80
    // characters takes several); after a full page the prompt waits for a key
    // and is then wiped out, and the next line is written over it.
    std::string pending;
    // rows counts the rows filled since the last prompt, and col is the 1-based cursor column. The
    // console's own column is the start, because earlier output may have left the cursor inside a
    // line. Whenever rows grows, col goes back to 1, so the prompt finds the cursor at the start
    // of a row.
    int rows = 0;
    int col = console_.cursor_col();
    bool paging = true;
    char previous = '\0';
    for (const char c : text) {
        // The test comes before a character is handled, not after, so a text that ends exactly
        // with a full page brings up no needless prompt. The pending text must be written first,
        // or the prompt would appear ahead of it.
        if (paging && rows >= console_.page_rows()) {
            console_.write(pending);
            pending.clear();
            constexpr std::string_view kPrompt = "-- Continua --";
            console_.write(kPrompt);
            const int key = console_.read_key();
            // The prompt has 14 characters, so this is a return, 14 blanks and a return: the
            // cursor ends in column 1, ready for the next line.
            std::string erase(kPrompt.size() + 2, ' ');  // the prompt blanked, between two returns
            erase.front() = '\r';
            erase.back() = '\r';
            console_.write(erase);
            rows = 0;
            col = 1;
            if (key == keys::ctrl_c.code()) {  // the rest is not shown
                console_.write("^C\r\n");
                return;
            }
            if (key < 0) paging = false;  // no keyboard left: show the rest at once
        }
        switch (c) {
            case '\n':
                // A bare line feed gets a return in front, while a pair already in the text passes
                // unchanged and is not given a second return.
                if (previous != '\r') pending.push_back('\r');
                pending.push_back('\n');
                ++rows;
                col = 1;
                break;
            case '\r':
                pending.push_back(c);
                col = 1;
                break;
            case '\t':
                pending.push_back(c);
                // Tab stops are at columns 1, 9, 17 and so on: from column 3 the cursor goes to 9.
                // From columns 73 to 80 the result is 81, which counts as the start of the next
                // row.
                col = ((col - 1) / 8 + 1) * 8 + 1;
                if (col > kColumns) {
                    ++rows;
                    col = 1;
                }
                break;
            case '\b':
                pending.push_back(c);
                // A backspace stops at the first column and does not go back to the row above.
                if (col > 1) --col;
                break;
            case '\a':
                pending.push_back(c);
                break;
            default:
                pending.push_back(c);
                // The 80th character already moves the cursor down, so a line of exactly 80
                // characters and its line feed count as two rows.
                if (++col > kColumns) {
                    ++rows;
                    col = 1;
                }
                break;
        }
        previous = c;
    }
    // Shows what has gathered since the last prompt, or the whole text if it fitted on one page.
    console_.write(pending);
}

// The built-in commands share one signature.
// cppcheck-suppress constParameter
void Interpreter::cmd_ren(const Args& args, Context& ctx) {
    if (args.size() < 2) {
        ctx.say(kMissingParameter);
        return;
    }
    if (args.size() > 2) {
        ctx.say(kTooManyParameters);
        return;
    }
    const Text& target = args[1];
    // The new names stay in the folder of the old ones.
    if (target.find_first_of("\\/:") != Text::npos) {
        ctx.say(kSyntax);
        return;
    }
    const auto [dir, last] = fs_.resolve_pattern(args[0]);
    // An empty last part names no entry, so it is reported as not found instead of being matched.
    const auto matches = last.empty() ? std::vector<DosFs::Match>{} : visible(fs_.match(args[0]));
    if (matches.empty()) {
        ctx.say(kFileNotFound);
        return;
    }
    for (const auto& m : matches) {
        // The new name is formed afresh from the target and each old name, so one command can
        // rename several files.
        const Text new_name = DosFs::rename_target(target, m.name);
        DosFs::Resolved to;
        try {
            // The target is resolved in the folder of the source, not in the current one. A name
            // that cannot be resolved throws; it is reported and the remaining files still get
            // their turn.
            to = fs_.resolve(join_dos(dir.dos_path, new_name));
        } catch (const RunError& e) {
            ctx.say(e.number() == ErrorNumber::bad_file_name ? kDuplicate : message_for(e.number()));
            continue;
        }
        if (to.exists) {
            ctx.say(kDuplicate);
            continue;
        }
        // The check above cannot rule out that the target appears in the meantime, so an EEXIST
        // from the rename itself is reported as a duplicate too.
        const int err = platform::rename_no_replace(m.linux_path, to.linux_path);
        if (err == EEXIST || err == ENOTEMPTY)
            ctx.say(kDuplicate);
        else if (err != 0)
            ctx.say(message_for_errno(err));
    }
}

void Interpreter::cmd_move(const Args& args, Context& ctx) {
    std::vector<Text> names, switches;
    separate_switches(args, names, switches);
    for (const Text& s : switches) {
        // An unknown switch ends the command before anything has been moved.
        if (!ascii_iequals(s, "/y") && !ascii_iequals(s, "/-y")) {
            ctx.say("Parametro non valido - " + s);
            return;
        }
    }
    if (names.size() < 2) {
        ctx.say(kMissingParameter);
        return;
    }
    // The last name is the destination and all the names before it are sources. Whether it is an
    // existing folder decides if the files keep their names inside it or one file takes its name.
    const DosFs::Resolved dest = fs_.resolve(names.back());
    const bool into_folder = dest.exists && is_folder(dest.linux_path);

    // The DOS path is for the messages, the Linux path for the move itself, and the name for the
    // target inside a folder.
    struct Source {
        Text dos_path;
        stdfs::path linux_path;
        Text name;
    };
    std::vector<Source> sources;
    // All the sources are gathered before the first move, so files that have just been moved
    // cannot turn up in a later match. A source that is not found is reported without stopping the
    // others.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const auto [dir, last] = fs_.resolve_pattern(names[i]);
        const auto matches = last.empty() ? std::vector<DosFs::Match>{} : visible(fs_.match(names[i]));
        if (matches.empty()) ctx.say(kFileNotFound);
        for (const auto& m : matches)
            sources.push_back({join_dos(dir.dos_path, ascii_upper(m.name)), m.linux_path, m.name});
    }
    if (sources.empty()) return;
    // Files named with wildcards go into a folder only: a folder that is not
    // there does not turn the one file that matched into a file of its name
    // (nor replace a file of that name).
    bool wildcards = false;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) wildcards = wildcards || has_wildcards(names[i]);
    if (!into_folder && wildcards) {
        ctx.say(kBadPath);
        return;
    }
    // Several files moved to one file name would replace one another, leaving only the last.
    if (!into_folder && sources.size() > 1) {
        ctx.say("Impossibile spostare pi\x97 file in un unico file");
        return;
    }

    for (const Source& s : sources) {
        DosFs::Resolved to = dest;
        if (into_folder) {
            try {
                to = fs_.resolve(join_dos(dest.dos_path, s.name));
            } catch (const RunError&) {
                ctx.say(s.dos_path + " => " + join_dos(dest.dos_path, s.name) + " [errore]");
                continue;
            }
        }
        bool ok;
        // With an error code a failing comparison counts as "not the same file" instead of
        // throwing, and the move is then tried.
        std::error_code ec;
        // A folder already standing under the target's name is not replaced; the file stays where
        // it is and is marked as an error.
        if (to.exists && is_folder(to.linux_path)) {
            ok = false;
        } else if (to.exists && stdfs::equivalent(s.linux_path, to.linux_path, ec)) {
            ok = true;  // already there
        } else {
            // An existing file of that name is replaced without a question.
            ok = move_file(s.linux_path, to.linux_path) == 0;
        }
        ctx.say(s.dos_path + " => " + to.dos_path + (ok ? " [ok]" : " [errore]"));
    }
}

void Interpreter::cmd_del(const Args& args, Context& ctx) {
    std::vector<Text> names, switches;
    separate_switches(args, names, switches);
    if (!switches.empty()) {
        ctx.say("Parametro non valido - " + switches.front());
        return;
    }
    if (names.empty()) {
        ctx.say(kMissingParameter);
        return;
    }
    if (names.size() > 1) {
        ctx.say(kTooManyParameters);
        return;
    }
    Text spec = names[0];
    if (!has_wildcards(spec)) {
        // A folder stands for all of its files.
        const DosFs::Resolved r = fs_.resolve(spec);
        // Rewriting the folder as its "*.*" pattern also makes it pass through the question below.
        if (r.exists && is_folder(r.linux_path)) spec = join_dos(r.dos_path, "*.*");
    }
    const auto [dir, last] = fs_.resolve_pattern(spec);
    if (last == "*.*") {
        // The question goes to the screen even when the output is redirected.
        console_.write("Tutti i file della directory verranno eliminati!\r\nSei sicuro (S/N)? ");
        const int key = console_.read_key();
        // Only printable ASCII is echoed; control keys, codes from 0x7F up and negative results
        // are not. Without an S the command ends with nothing deleted, which covers the negative
        // value that stands for a missing keyboard.
        if (key >= 0x20 && key < 0x7F) console_.write(std::string(1, static_cast<char>(key)));
        console_.write("\r\n");
        if (key != 'S' && key != 's') return;
    }
    const auto matches = last.empty() ? std::vector<DosFs::Match>{} : visible(fs_.match(spec));
    if (matches.empty()) {
        ctx.say(kFileNotFound);
        return;
    }
    for (const auto& m : matches) {
        struct stat st {};
        // lstat looks at a link itself, not at what it leads to. A link to a folder is therefore
        // not skipped as a folder: the link is removed and the folder stays. Entries that are
        // already gone are passed over silently.
        if (::lstat(m.linux_path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        // A file without write permission counts as read-only.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            // Unlinking needs write permission on the folder, not on the file, so the call below
            // would not refuse such a file by itself.
            ctx.say(kAccessDenied);
            continue;
        }
        // A failure is reported for this file only, and the loop goes on with the rest.
        if (::unlink(m.linux_path.c_str()) != 0) ctx.say(message_for_errno(errno));
    }
}

// The built-in commands share one signature.
// cppcheck-suppress constParameter
void Interpreter::cmd_cd(const Args& args, Context& ctx) {
    if (args.empty()) {
        ctx.say(fs_.current_dos_path());
        return;
    }
    if (args.size() > 1) {
        ctx.say(kBadPath);
        return;
    }
    if (is_drive_word(args[0])) {
        // "cd d:" shows the current directory of that drive.
        ctx.say(fs_.resolve(args[0]).dos_path);
        return;
    }
    try {
        // Success prints nothing; failure arrives as an exception. Denied access and an
        // unavailable drive have their own messages, and any other error number is shown as a bad
        // path.
        fs_.change_directory(args[0]);
    } catch (const RunError& e) {
        ctx.say(e.number() == ErrorNumber::path_file_access_error ? kAccessDenied
                : e.number() == ErrorNumber::device_unavailable   ? kBadDrive
                                                                  : kBadPath);
    }
}

}  // namespace ulvex::platform::interpreter
