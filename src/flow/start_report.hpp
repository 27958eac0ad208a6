// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program stands after a report about its start directory: one line
// for standard error, once the screen is given back, that names the start
// directory and what is missing there (the report on the screen names
// neither).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/run_error.hpp"

namespace ulvex::flow {

// The line (UTF-8, ending in a line feed) for a run-time error `number`
// raised at `site` in the start directory `start`: for ulvex.cfg missing,
// empty or unreadable, and for a folder of the start directory that is not
// there (upload/, mail/send/); nothing for any other error.
std::optional<std::string> start_directory_line(ErrorNumber number, std::uint16_t site,
                                                const std::filesystem::path& start);

}  // namespace ulvex::flow
