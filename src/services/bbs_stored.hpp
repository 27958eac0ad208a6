// SPDX-License-Identifier: GPL-3.0-or-later
// The job's messages as a BBS stores them, known only by their BIDs. A BBS
// numbers what it stores, and only a number can be killed; F6FBB never names
// the number of a message it takes, LinBPQ names it in its acceptance line,
// and neither shows a BID in any list a user can run. So a message whose
// number is not known is found by listing the callsign's own messages and
// reading them, newest first, until the BID read back is the one sought. A
// message is never taken for another by its title, its addressee or its size.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace ulvex::services::bbs {

// One command sent at the BBS's prompt, and the lines it answered before its
// next prompt (a list goes on at its pager, a message read stops at its
// pager). The session's own errors pass through.
using Command = std::function<std::vector<std::string>(const std::string& command)>;

// Whether two BIDs are one for a BBS, which ignores letter case.
bool same_bid(std::string_view a, std::string_view b);

// The numbers of the messages a list shows (the rows that begin with one),
// each once, newest first.
std::vector<long> listed_numbers(const std::vector<std::string>& lines);

// What reading message `number` showed.
struct Reading {
    enum class Kind {
        bid,         // the message, and its BID
        unreadable,  // there, but not to be read by this user (held for the sysop, or killed)
        missing,     // no message of that number
        unknown,     // an answer of another form
    };
    Kind kind = Kind::unknown;
    std::string bid;
};
Reading reading_of(const std::vector<std::string>& lines, long number);

// What finding gave: the number of each BID found, and whether the search
// went through all that could hold them (false: cut short, by a list that
// could not be read or by its limit).
struct Found {
    std::map<std::string, long> numbers;  // by the BID as sought
    bool complete = true;
};

// The messages among the callsign's own (listed with "L< CALLSIGN") that hold
// the BIDs `bids`, read newest first; at most `bids.size() + kReadsBeyond`
// messages are read.
inline constexpr std::size_t kReadsBeyond = 20;
Found find_by_bid(const std::vector<std::string>& bids, const Text& callsign, const Command& command);

// Whether message `number` is there and holds `bid`, read back.
bool holds_bid(long number, std::string_view bid, const Command& command);

}  // namespace ulvex::services::bbs
