// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_stored.hpp"

#include <algorithm>
#include <set>

#include "platform/toolkit/ascii.hpp"

namespace ulvex::services::bbs {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The digits at the start of `s`, as a number (at most nine of them).
std::optional<long> leading_number(std::string_view s, std::size_t* used = nullptr) {
    std::size_t n = 0;
    long value = 0;
    while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return std::nullopt;
    if (used != nullptr) *used = n;
    return value;
}

// The value of a header line "NAME<blanks>: VALUE" (F6FBB) or "NAME: VALUE"
// (LinBPQ), when the line is one of `name`.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (!starts_with(line, name)) return std::nullopt;
    std::string_view rest = line.substr(name.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    return trimmed(rest.substr(1));
}

}  // namespace

bool same_bid(std::string_view a, std::string_view b) {
    return !a.empty() && platform::ascii_lower(a) == platform::ascii_lower(b);
}

std::vector<long> listed_numbers(const std::vector<std::string>& lines) {
    std::vector<long> out;
    std::set<long> seen;
    for (const auto& line : lines) {
        // A row: its number, then a blank and the rest of the row.
        const std::string_view l = line;
        std::size_t used = 0;
        const auto n = leading_number(l, &used);
        if (!n || used >= l.size() || l[used] != ' ' || trimmed(l.substr(used)).empty()) continue;
        if (seen.insert(*n).second) out.push_back(*n);
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

Reading reading_of(const std::vector<std::string>& lines, long number) {
    const std::string n = std::to_string(number);
    // The message's header: from its "From" line to the first empty line. The
    // body (a description the operator typed, say) is never looked at.
    bool in_header = false;
    for (const auto& raw : lines) {
        const std::string_view line = trimmed(raw);
        if (!in_header) {
            if (header_value(line, "From")) in_header = true;
            // LinBPQ: held for the sysop, killed, or not there.
            if (line == "Message " + n + " not for you") return {Reading::Kind::unreadable, {}};
            if (line == "Message " + n + " not found") return {Reading::Kind::missing, {}};
            // F6FBB.
            if (line == "*** Error : Message #" + n + " does not exist.") return {Reading::Kind::missing, {}};
            continue;
        }
        if (line.empty()) break;
        // F6FBB "BID (MID)   : X", LinBPQ "Bid: X".
        auto bid = header_value(line, "BID (MID)");
        if (!bid) bid = header_value(line, "Bid");
        if (bid && !bid->empty() && bid->find(' ') == std::string_view::npos)
            return {Reading::Kind::bid, std::string(*bid)};
    }
    return {};
}

bool holds_bid(long number, std::string_view bid, const Command& command) {
    const Reading r = reading_of(command("R " + std::to_string(number)), number);
    return r.kind == Reading::Kind::bid && same_bid(r.bid, bid);
}

Found find_by_bid(const std::vector<std::string>& bids, const Text& callsign, const Command& command) {
    Found found;
    if (bids.empty()) return found;
    const std::vector<long> numbers = listed_numbers(command("L< " + callsign));
    const std::size_t limit = bids.size() + kReadsBeyond;
    std::size_t read = 0;
    for (const long number : numbers) {
        if (found.numbers.size() == bids.size()) return found;
        if (read++ == limit) {
            found.complete = false;
            return found;
        }
        const Reading r = reading_of(command("R " + std::to_string(number)), number);
        if (r.kind != Reading::Kind::bid) continue;
        for (const auto& bid : bids) {
            if (same_bid(r.bid, bid) && !found.numbers.count(bid)) found.numbers.emplace(bid, number);
        }
    }
    return found;
}

}  // namespace ulvex::services::bbs
