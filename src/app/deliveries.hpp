// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery targets a run can choose, by the value of --deliver= or of
// ULVEX_DELIVER: "winpack" (the send folder), "fbb:FILE" (an F6FBB BBS's
// import file) or "telnet:HOST[:PORT][/APPLICATION]" (a user's session with a
// BBS, each answer awaited at most ULVEX_BBS_TIMEOUT seconds). A new target is a class of the job library and
// one line of the table in deliveries.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>

#include "job/delivery.hpp"
#include "platform/text.hpp"

namespace ulvex::app {

// The delivery a value names; a relative file is taken from `start` (the
// start directory). The Italian reason when it is refused (an unknown
// target, a place missing); whether the target can be used is its own check().
std::variant<std::shared_ptr<job::Delivery>, Text> parse_delivery(std::string_view value,
                                                                  const std::filesystem::path& start);

// The option wins over the environment; neither gives winpack. A refusal of
// the environment's value begins with "ULVEX_DELIVER: ".
std::variant<std::shared_ptr<job::Delivery>, Text> choose_delivery(const char* option,
                                                                   const char* environment,
                                                                   const std::filesystem::path& start);

}  // namespace ulvex::app
