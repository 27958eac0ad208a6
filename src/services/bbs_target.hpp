// SPDX-License-Identifier: GPL-3.0-or-later
// Where a BBS session goes: the address and telnet port of the BBS, and the
// application that reaches it from a node.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/text.hpp"

namespace ulvex::services::bbs {

inline constexpr std::uint16_t kDefaultPort = 6300;
// How long the BBS is given to answer each step, unless told otherwise.
inline constexpr std::chrono::seconds kDefaultTimeout{30};

// HOST[:PORT][/APPLICATION]: the BBS's address, its telnet port, and the command
// that reaches the BBS from a node where the login lands first.
struct Target {
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string application;
};

// The target of "HOST[:PORT][/APPLICATION]" (an IPv6 address in brackets), or
// the Italian reason it is refused.
std::variant<Target, Text> parse_target(std::string_view text);
// "HOST:PORT" and "/APPLICATION" when there is one.
Text shown_target(const Target& target);

}  // namespace ulvex::services::bbs
