// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal_check.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace ulvex::platform {

namespace {

// Judges from TERM, and from the compiled terminfo entry it names, whether the picture can be
// drawn and whether erasing fills with the background colour. The environment is read through the
// function passed in, and no state is kept between calls. find_entry fetches the raw bytes, two
// parsers look up one capability each, and the public functions turn the result into an answer. An
// unknown stays std::nullopt until a caller picks its default: terminal_kind then assumes a usable
// terminal, erases_with_background assumes no.
constexpr int kLegacyMagic = 0432;           // numbers of 16 bits
constexpr int kExtendedMagic = 01036;        // numbers of 32 bits
constexpr std::size_t kCursorAddress = 10;   // cup: index among the string capabilities
constexpr std::size_t kBackColorErase = 28;  // bce: index among the boolean capabilities

// The result is signed so that the markers for missing strings come out negative: bytes ff ff make
// 65535, then -1. There is no bounds check, so the caller must know that at + 1 lies inside the
// data.
int le16(const std::string& d, std::size_t at) {
    const auto lo = static_cast<unsigned char>(d[at]);
    const auto hi = static_cast<unsigned char>(d[at + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

// The folders terminfo entries are looked up in, in order.
std::vector<std::string> terminfo_folders(const GetEnv& getenv) {
    std::vector<std::string> dirs;
    // A variable set to the empty string counts as unset, here and below.
    if (const char* t = getenv("TERMINFO"); t != nullptr && *t != '\0') dirs.emplace_back(t);
    if (const char* home = getenv("HOME"); home != nullptr && *home != '\0')
        dirs.push_back(std::string(home) + "/.terminfo");
    const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    // A non-empty list replaces the system folders; they come back only where the list has an
    // empty member. ":/opt/ti" gives the three system folders, then /opt/ti.
    if (const char* list = getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
        const std::string s(list);
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = s.find(':', start);
            const std::string dir =
                s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty member stands for the system folders.
            if (dir.empty()) {
                dirs.insert(dirs.end(), system.begin(), system.end());
            } else {
                dirs.push_back(dir);
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    } else {
        dirs.insert(dirs.end(), system.begin(), system.end());
    }
    return dirs;
}

// The term must not be empty, since its first character names the subfolder; both callers check
// that first.
std::optional<std::string> find_entry(const std::string& term, const GetEnv& getenv) {
    // The name becomes the last part of a path, so one that would lead out of the folder is turned
    // down.
    if (term.find('/') != std::string::npos || term == "." || term == "..") return std::nullopt;
    char hex[3];
    (void)std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (const auto& dir : terminfo_folders(getenv)) {
        // Entries lie under their first letter or its hexadecimal code: xterm is tried as x/xterm,
        // then as 78/xterm.
        for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
            std::string path = dir;
            path += '/';
            path += sub;
            path += '/';
            path += term;
            // The first file that can be read ends the search, even if its contents later prove
            // malformed.
            if (auto data = read_whole(path)) return data;
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns std::nullopt for data that is not a well-formed entry, which differs from false, a sound
// entry without the capability.
std::optional<bool> entry_has_cursor_addressing(const std::string& entry) {
    const std::string& d = entry;
    if (d.size() < 12) return std::nullopt;
    const int magic = le16(d, 0);
    if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
    const int names = le16(d, 2), bools = le16(d, 4), nums = le16(d, 6), strs = le16(d, 8),
              table = le16(d, 10);
    if (names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return std::nullopt;
    // The header is six 16-bit numbers, 12 bytes; names and booleans follow, one byte per unit.
    // Sizes 6 and 3 end at 21, so the numbers start at 22.
    std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(bools);
    if (at % 2 != 0) ++at;  // numbers start on an even byte
    at += static_cast<std::size_t>(nums) * (magic == kExtendedMagic ? 4 : 2);
    const std::size_t offsets = at;
    const std::size_t table_at = offsets + static_cast<std::size_t>(strs) * 2;
    // The string table comes last, so this one check also covers the offsets read below.
    if (table_at + static_cast<std::size_t>(table) > d.size()) return std::nullopt;
    if (static_cast<std::size_t>(strs) <= kCursorAddress) return false;
    const int offset = le16(d, offsets + kCursorAddress * 2);
    // -1 absent, -2 cancelled; a present one is a non-empty text in the table.
    if (offset < 0 || offset >= table) return false;
    return d[table_at + static_cast<std::size_t>(offset)] != '\0';
}

std::optional<bool> entry_has_back_color_erase(const std::string& entry) {
    // A well-formed entry first (its sizes fit the data), then its booleans.
    if (!entry_has_cursor_addressing(entry).has_value()) return std::nullopt;
    const int names = le16(entry, 2), bools = le16(entry, 4);
    // With 28 booleans the indexes end at 27, so the entry says nothing of this one.
    if (static_cast<std::size_t>(bools) <= kBackColorErase) return false;
    const std::size_t at = 12 + static_cast<std::size_t>(names) + kBackColorErase;
    if (at >= entry.size()) return std::nullopt;
    return entry[at] == 1;
}

bool erases_with_background(const GetEnv& getenv) {
    const char* t = getenv("TERM");
    if (t == nullptr || *t == '\0') return false;
    const std::string term(t);
    // Names beginning with tmux are answered without looking for an entry.
    if (term.rfind("tmux", 0) == 0) return true;
    const char* inside_tmux = getenv("TMUX");
    // A screen name alone is not enough: TMUX must be set too, otherwise the entry decides.
    if (term.rfind("screen", 0) == 0 && inside_tmux != nullptr && *inside_tmux != '\0') return true;
    const auto entry = find_entry(term, getenv);
    return entry && entry_has_back_color_erase(*entry).value_or(false);
}

TerminalKind terminal_kind(const GetEnv& getenv) {
    const char* t = getenv("TERM");
    if (t == nullptr || *t == '\0') return TerminalKind::no_term;
    const std::string term(t);
    if (term == "dumb") return TerminalKind::no_cursor_addressing;
    const auto entry = find_entry(term, getenv);
    // Only an entry that was found and lacks the capability counts against a terminal; a missing
    // one does not.
    if (!entry) return TerminalKind::usable;
    const auto cup = entry_has_cursor_addressing(*entry);
    return cup.value_or(true) ? TerminalKind::usable : TerminalKind::no_cursor_addressing;
}

// std::nullopt means the program may start; otherwise the text is the message to show.
std::optional<std::string> start_refusal(bool tty_in, bool tty_out, const GetEnv& getenv) {
    if (tty_in && !tty_out) {
        return "ulvex: lo standard input e' un terminale, ma lo standard output no:\n"
               "e' rediretto, e lo schermo di Ulvex non si vedrebbe. Avviarlo senza\n"
               "redirigere l'uscita, oppure dare anche i tasti da un file:\n"
               "  ulvex < tasti > uscita\n";
    }
    // With both input and output redirected, TERM is not looked at.
    if (!tty_out) return std::nullopt;
    const std::string hint =
        "Ulvex ha bisogno di un terminale con indirizzamento del cursore (la capacita'\n"
        "\"cup\" di terminfo), per esempio xterm o la console Linux: avviarlo in un\n"
        "terminale cosi', con TERM impostato sul suo tipo (per esempio\n"
        "export TERM=xterm-256color, o TERM=linux sulla console).\n";
    switch (terminal_kind(getenv)) {
        case TerminalKind::usable:
            return std::nullopt;
        case TerminalKind::no_term:
            return "ulvex: la variabile TERM non e' impostata: non si sa che terminale e' questo.\n" + hint;
        case TerminalKind::no_cursor_addressing:
            // TERM is not null here, as this kind is returned only after that check.
            return "ulvex: il terminale \"" + shown_excerpt(getenv("TERM"), 20) +
                   "\" (TERM) non sa posizionare il cursore.\n" + hint;
    }
    return std::nullopt;
}

std::string shown_excerpt(std::string_view text, std::size_t max) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // One byte replaces one byte, so the length stays; bytes from 0x80 up pass, which keeps
        // UTF-8 text whole.
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    if (shown.size() <= max) return shown;
    // Room is kept for the three dots: with max 20, a 30-byte text is cut at 17. The loop then
    // steps back over UTF-8 continuation bytes, so that no character is split.
    std::size_t cut = max < 3 ? 0 : max - 3;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0U) == 0x80U) --cut;
    shown.resize(cut);
    return shown + "...";
}

}  // namespace ulvex::platform
