// SPDX-License-Identifier: GPL-3.0-or-later
// The BIDs of the operator's messages. A BBS, and every BBS it forwards to,
// drops a message whose BID it has seen before, so no two messages of this
// operator may ever carry the same one: their numbers come from one counter in
// the user's state folder, taken under a lock, whatever start directory the
// program runs in and whatever the clock says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <variant>

#include "platform/text.hpp"
#include "services/clock.hpp"

namespace ulvex::services {

// The counter's file in the state folder.
inline constexpr const char* kBidCounterName = "bid";

// The program's state folder: $XDG_STATE_HOME/ulvex when XDG_STATE_HOME is an
// absolute path, else ~/.local/state/ulvex, with HOME when it is an absolute
// path, else the home folder of the user's account. The folders are not made
// here. The Italian reason when there is no home folder to be found.
std::variant<std::filesystem::path, Text> state_folder(
    const std::function<const char*(const char*)>& getenv_fn = nullptr);

// Takes `count` numbers that were never taken before from the counter in
// `folder` (made, with the folders above it, when missing: for this user
// only): the first of them, or the Italian reason when the counter cannot be
// used. Numbers below `floor` are passed over, so that a counter made anew
// (a new machine, a folder removed) begins beyond the numbers of the past.
// Neither the folder nor the counter is ever reached through a link, nor used
// when another user could write it.
std::variant<std::uint64_t, Text> take_bid_numbers(const std::filesystem::path& folder, std::uint64_t count,
                                                   std::uint64_t floor);

// The floor for a reading of the clock: its seconds since the start of 2000.
std::uint64_t bid_floor(const ClockReading& now);

// A message's BID: six base-36 digits of the number (the last six, once it has
// more) and the callsign; at most 12 characters for a callsign of 6.
Text bid_text(std::uint64_t number, const Text& callsign);

}  // namespace ulvex::services
