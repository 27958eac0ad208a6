// SPDX-License-Identifier: GPL-3.0-or-later
// The BIDs of the operator's messages. A BBS, and every BBS it forwards to,
// drops a message whose BID it has seen before, so no two messages of this
// operator may ever carry the same one: their numbers come from one counter in
// the user's state folder, taken under a lock, whatever start directory the
// program runs in.
//
// The numbers are moments: four to a second since the start of 2000 (UTC), and
// the counter never gives a number of a moment still to come. It gives each
// number once, and a job that needs more numbers than the moments gone by since
// the last one waits for them. So a counter made anew (the state folder lost, a
// second account or machine with the same callsign) begins at its own present
// and can never give a number that an earlier counter gave, at any rate of
// sending, as long as the clocks agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <variant>

#include "platform/text.hpp"

namespace ulvex::services {

// The counter's file in the state folder.
inline constexpr const char* kBidCounterName = "bid";

// The program's state folder: $XDG_STATE_HOME/ulvex when XDG_STATE_HOME is an
// absolute path, else ~/.local/state/ulvex, with HOME when it is an absolute
// path, else the home folder of the user's account. The folders are not made
// here. The Italian reason when there is no home folder to be found.
std::variant<std::filesystem::path, Text> state_folder(
    const std::function<const char*(const char*)>& getenv_fn = nullptr);

// Numbers of the counter a second.
inline constexpr std::uint64_t kBidsPerSecond = 4;
// How far a counter may be ahead of the clock (a clock set back by a little)
// before it is refused instead of waited for.
inline constexpr std::uint64_t kBidLeadAllowed = 120 * kBidsPerSecond;

// The moment `t` as the counter counts it: quarter seconds since 2000 (UTC).
std::uint64_t bid_moment(std::chrono::system_clock::time_point t);

// The counter's clock; each member empty for the system's own.
struct BidClock {
    std::function<std::uint64_t()> now;                    // the moment now (bid_moment)
    std::function<void(std::chrono::milliseconds)> sleep;  // a pause
};

// Takes `count` numbers that were never taken before from the counter in
// `folder` (made, with the folders above it, when missing: for this user
// only): the first of them, or the Italian reason when the counter cannot be
// used. The numbers are the latest moments not yet taken and none is to come;
// when there are not enough of them, `waiting` is told the seconds to wait and
// the counter is taken again once they are gone. A counter made here begins
// at the present moment. A counter ahead of the clock by more than
// kBidLeadAllowed is refused. Neither the folder nor the counter is ever
// reached through a link, nor used when another user could write it.
std::variant<std::uint64_t, Text> take_bid_numbers(
    const std::filesystem::path& folder, std::uint64_t count, const BidClock& clock = {},
    const std::function<void(std::uint64_t seconds)>& waiting = {});

// A message's BID: six base-36 digits of the number (the last six, once it has
// more) and the callsign; at most 12 characters for a callsign of 6.
Text bid_text(std::uint64_t number, const Text& callsign);

}  // namespace ulvex::services
