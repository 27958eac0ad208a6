// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/fbb_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"
#include "services/error_messages.hpp"
#include "services/own_file.hpp"

namespace ulvex::services::fbb {

namespace stdfs = std::filesystem;

// For messages only: the '?' replacement loses characters, so file calls must go on using the path
// itself.
Text shown_path(const stdfs::path& path) { return platform::cp437::from_utf8(path.string(), '?'); }

namespace {

// Refuses only a to z. Digits, signs and bytes above 0x7F pass, and so does an empty string, which
// check_call has to catch first.
bool is_upper_ascii(std::string_view s) {
    for (char c : s) {
        if (c >= 'a' && c <= 'z') return false;
    }
    return true;
}

// A field of the S-line: printable, without blanks or the S-line's own marks.
bool plain_field(std::string_view s) {
    // The bytes are read as unsigned: where char is signed, code page 437 letters from 0x80 up
    // would be negative and be refused as blanks by the first comparison.
    for (unsigned char c : s) {
        if (c <= ' ' || c == 0x7F || c == '@' || c == '<' || c == '$') return false;
    }
    return true;
}

// Gives the first problem only, in the order empty, characters, length. `what` is the Italian
// subject with its article and opens the sentence. Six characters pass, seven do not.
std::optional<Text> check_call(const Text& call, const char* what) {
    if (call.empty()) return Text(what) + " e' vuoto";
    if (!plain_field(call)) return Text(what) + " '" + call + "' contiene spazi o caratteri non ammessi";
    if (call.size() > kMaxCallsign) {
        return Text(what) + " '" + call + "' supera i " + std::to_string(kMaxCallsign) + " caratteri";
    }
    return std::nullopt;
}

std::optional<Text> check_route(const Text& route) {
    // A route is optional: build_batch leaves out the " @ " part when it is empty.
    if (route.empty()) return std::nullopt;
    const Text bad = "la route '" + route + "' ";
    if (!plain_field(route)) return bad + "contiene spazi o caratteri non ammessi";
    if (route.size() > kMaxRoute) return bad + "supera i " + std::to_string(kMaxRoute) + " caratteri";
    std::size_t begin = 0;
    // Walks the elements between dots. "ABC.ITA.EU" is measured from 0, 4 and 8 with lengths 3, 3
    // and 2. A leading, doubled or trailing dot gives a length of 0; after a trailing dot `begin`
    // equals the size, from which find still gives npos.
    for (;;) {
        const std::size_t dot = route.find('.', begin);
        const std::size_t len = (dot == Text::npos ? route.size() : dot) - begin;
        if (len == 0) return bad + "ha un elemento vuoto";
        if (len > kMaxCallsign)
            return bad + "ha un elemento di oltre " + std::to_string(kMaxCallsign) + " caratteri";
        if (dot == Text::npos) return std::nullopt;
        begin = dot + 1;
    }
}

// A control byte that ends the BBS's reading of a line or of the message.
std::optional<Text> check_bytes(const Text& line, const Text& where) {
    // Stops at the first bad byte, so a line with several of them is reported once.
    for (char c : line) {
        if (c == '\x1A') return where + " contiene un carattere ^Z";
        if (c == '\0') return where + " contiene un carattere nullo";
    }
    return std::nullopt;
}

// Whether something is there under the name: 0 absent, 1 there, -errno.
int entry_there(const stdfs::path& path) {
    // lstat looks at the entry itself, so a link whose target is gone still counts as there and
    // its name as taken.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return 1;
    return errno == ENOENT ? 0 : -errno;
}

}  // namespace

// --- the delivery of the run -----------------------------------------------------

std::optional<Text> check_import_target(const stdfs::path& import_file) {
    // The path must carry its folder: a bare file name has an empty parent, which the stat below
    // cannot find.
    const stdfs::path folder = import_file.parent_path();
    const Text name = shown_path(import_file);
    if (import_file.filename().empty()) return "il file di importazione " + name + " non ha un nome";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return "la cartella " + shown_path(folder) + " del file di importazione non esiste";
    }
    if (!S_ISDIR(st.st_mode)) return shown_path(folder) + " non e' una cartella";
    // AT_EACCESS asks with the effective user and group, the ones that count when a file is
    // created. Adding an entry to a folder needs both write and search permission.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return "nella cartella " + shown_path(folder) + " non si possono creare file (" +
               system_reason(errno) + ")";
    }
    // A failing stat is no problem here, since the file is normally absent between batches. An
    // existing file passes too: write_batch waits for it to be taken.
    if (::stat(import_file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return name + " e' una cartella, non il file di importazione";
    }
    return std::nullopt;
}

// --- the messages ------------------------------------------------------------------

std::vector<Text> file_lines(std::string_view bytes) {
    std::vector<Text> lines;
    Text line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a CR LF pair so that it does not add an empty line: "A\r\n\nB" gives
            // "A", "" and "B".
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is gathered.
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line without its line end. Bytes that finish with a line end add nothing here,
    // so "A\r\n" is one line and empty input gives none.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::optional<Message> message_from_lines(const std::vector<Text>& lines) {
    // Exactly four lines make a message with an empty body. The BID is not among the lines and
    // stays empty here.
    if (lines.size() < 4) return std::nullopt;
    Message m;
    m.type = lines[0];
    m.recipient = lines[1];
    m.route = lines[2];
    m.title = lines[3];
    m.body.assign(lines.begin() + 4, lines.end());
    return m;
}

std::vector<Text> address_problems(const Text& type, const Text& recipient, const Text& route,
                                   const Text& callsign) {
    std::vector<Text> found;
    auto add = [&](std::optional<Text> problem) {
        if (problem) found.push_back(std::move(*problem));
    };
    add(check_bytes(type, Text("il tipo")));
    // The value is judged only when check_bytes found nothing, so a type holding a control byte is
    // not reported twice.
    if (found.empty() && (type.size() != 1 || (type != "B" && type != "P" && type != "T")))
        found.push_back("il tipo '" + type + "' non e' accettato dalla BBS (B, P o T)");
    add(check_call(recipient, "il destinatario"));
    add(check_route(route));
    // The case is looked at only in a callsign that passed check_call, which keeps it to one
    // problem. The recipient has no such test.
    if (auto bad = check_call(callsign, "il nominativo")) {
        found.push_back(std::move(*bad));
    } else if (!is_upper_ascii(callsign)) {
        found.push_back("il nominativo '" + callsign + "' non e' in maiuscolo");
    }
    return found;
}

std::vector<Text> content_problems(const Message& m, bool cut_lines) {
    std::vector<Text> found;
    // Control bytes come before length, here and for the body lines, so each yields at most one
    // problem.
    if (auto bad = check_bytes(m.title, Text("il titolo"))) {
        found.push_back(std::move(*bad));
    } else if (m.title.size() > kMaxTitle) {
        found.push_back("il titolo e' lungo " + std::to_string(m.title.size()) + " caratteri (massimo " +
                        std::to_string(kMaxTitle) + ")");
    }
    for (std::size_t i = 0; i < m.body.size(); ++i) {
        const Text& line = m.body[i];
        // Lines counted as in the message file, whose first four lines are the header.
        const Text where = "la riga " + std::to_string(i + 5);
        if (auto bad = check_bytes(line, where)) {
            found.push_back(std::move(*bad));
        } else if (line.size() >= 3 && line[0] == '/' && (line[1] == 'E' || line[1] == 'e') &&
                   (line[2] == 'X' || line[2] == 'x')) {
            // The branch is taken whatever `cut_lines` says, so with false such a line adds no
            // entry, not even for its length.
            if (cut_lines)
                found.push_back(where + " comincia con '" + line.substr(0, 3) +
                                "', che per la BBS chiude il messaggio");
        } else if (line.size() > kMaxLine) {
            found.push_back(where + " e' lunga " + std::to_string(line.size()) + " caratteri (massimo " +
                            std::to_string(kMaxLine) + ")");
        }
    }
    if (m.bid.size() > kMaxBid)
        found.push_back("il BID '" + m.bid + "' supera i " + std::to_string(kMaxBid) + " caratteri");
    return found;
}

std::optional<Text> check_message(const Message& m, const Text& callsign) {
    auto found = address_problems(m.type, m.recipient, m.route, callsign);
    // The content is looked at only when the address has no problem; the caller gets the first one
    // found.
    if (found.empty()) found = content_problems(m);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Fields go in as they are, so messages must have passed check_message first: a body line "/EX"
// would end its message early. Type P, recipient ABC, route ITA.EU, callsign XYZ and BID 12 give
// "SP ABC @ ITA.EU < XYZ $12". No messages give an empty batch.
std::string build_batch(const std::vector<Message>& messages, const Text& callsign) {
    std::string out;
    for (const Message& m : messages) {
        out += "S" + m.type + " " + m.recipient;
        if (!m.route.empty()) out += " @ " + m.route;
        out += " < " + callsign;
        if (!m.bid.empty()) out += " $" + m.bid;
        out += "\n" + m.title + "\n";
        for (const Text& line : m.body) out += line + "\n";
        out += "/EX\n";
    }
    return out;
}

// --- putting the batch in place ---------------------------------------------------

std::optional<Text> write_batch(const stdfs::path& import_file, const std::string& batch,
                                const WriteOptions& options) {
    // The batch is written in the import file's own folder because a file can be given a new name
    // only within its file system.
    const stdfs::path folder = import_file.parent_path();
    const std::string import_name = import_file.filename().string();
    const Text where = shown_path(folder);
    auto tell = [&](BbsFile kind, const std::string& name, const FileId& id) {
        if (options.on_own_file) options.on_own_file(kind, name, id);
    };
    // Names for when a file must show in the folder, such as ".ulvex-412-0.tmp". The process
    // number keeps running writers apart, and n steps past names already taken.
    auto fallback = [](const char* what, int n) {
        return ".ulvex-" + std::to_string(::getpid()) + "-" + std::to_string(n) + what;
    };

    // The whole batch first, in a file of its own beside the import file.
    NewFile temp;
    for (int n = 0;; ++n) {
        const int err = temp.create(folder, fallback(".tmp", n));
        if (err == 0) break;
        // Only a taken name is worth another try; other errors would come back the same.
        if (err != EEXIST || n > 100) {
            return "impossibile creare un file nella cartella " + where + " (" + system_reason(err) + ")";
        }
    }
    if (!temp.visible_name().empty()) tell(BbsFile::temporary, temp.visible_name(), temp.id());
    // The content is complete and synced before the import name exists, so the BBS cannot find
    // half a batch under it.
    if (int err = temp.write_and_sync(batch); err != 0) {
        return "impossibile scrivere nella cartella " + where + " (" + system_reason(err) + ")";
    }

    // One deadline covers both kinds of wait together. The steady clock is not moved by changes to
    // the system time.
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool told_lock = false, told_batch = false;
    for (;;) {
        Waiting waiting = Waiting::previous_batch;
        // Looking before taking the lock keeps the lock free for others while the previous batch
        // is still there.
        const int there = entry_there(import_file);
        if (there < 0) return "impossibile leggere la cartella " + where + " (" + system_reason(-there) + ")";
        if (there == 0) {
            // The lock: a file of the writer's, given the lock's name only
            // when nobody holds it, and taken away right after the rename.
            NewFile lock;
            int err = 0;
            for (int n = 0;; ++n) {
                err = lock.create(folder, fallback(".lck", n));
                if (err != EEXIST || n > 100) break;
            }
            if (err == 0) {
                if (!lock.visible_name().empty()) tell(BbsFile::temporary, lock.visible_name(), lock.id());
                // Announced before the name is given, so that a writer ended between the two steps
                // has already made its lock known.
                tell(BbsFile::lock, kLockName, lock.id());
                err = lock.place(kLockName);
            }
            if (err == 0) {
                // Gives the lock up on every way out of this block: success, failure, a throwing
                // callback, or another round of waiting. Removal goes by identity, so a lock that
                // someone else has put under the name meanwhile stays.
                struct Release {
                    const stdfs::path& folder;
                    const FileId id;
                    ~Release() { remove_if_same(folder / kLockName, id); }
                } release{folder, lock.id()};
                tell(BbsFile::batch, import_name, temp.id());
                const int moved = temp.place(import_name);
                if (moved == 0) {
                    tell(BbsFile::delivered, import_name, temp.id());
                    (void)sync_folder(folder);  // the new name on disk; the batch is in place either way
                    return std::nullopt;
                }
                // EEXIST means that a batch appeared after the look above. It is not a failure:
                // `waiting` still says previous_batch, and the lock is released before the sleep.
                if (moved != EEXIST) {
                    return "impossibile mettere il file " + shown_path(import_file) + " al suo posto (" +
                           system_reason(moved) + ")";
                }
            } else if (err == EEXIST) {
                waiting = Waiting::lock;
            } else {
                return "impossibile creare il file " + shown_path(folder / kLockName) + " (" +
                       system_reason(err) + ")";
            }
        }

        // Tested after the attempt, so even a limit of zero gets one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.limit).count();
            if (waiting == Waiting::lock) {
                return "il file " + shown_path(folder / kLockName) + " e' rimasto bloccato per " +
                       std::to_string(seconds) + " secondi";
            }
            return "la BBS non ha importato il file " + shown_path(import_file) + " precedente in " +
                   std::to_string(seconds) + " secondi";
        }
        // Each reason has its own flag, so a wait that swings between lock and batch tells of each
        // only once.
        bool& told = waiting == Waiting::lock ? told_lock : told_batch;
        if (!told) {
            told = true;
            if (options.on_wait) options.on_wait(waiting);
        }
        if (options.on_step) options.on_step();
        std::this_thread::sleep_for(options.step);
    }
}

std::optional<std::string> read_message_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the name itself is a link. An empty file gives an empty
    // string, not nullopt.
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    if (platform::read_all(fd.get(), bytes) != 0) return std::nullopt;
    return bytes;
}

}  // namespace ulvex::services::fbb
