// SPDX-License-Identifier: GPL-3.0-or-later
// The names of a run's message files: the day and the time they are made,
// DDHHMMSS with the extension of a message waiting in upload/.
#pragma once

#include <functional>
#include <set>

#include "platform/text.hpp"
#include "services/clock.hpp"
#include "services/files.hpp"

namespace ulvex::job {

// The extension of a message file while it waits in upload/ (&£& in code page 437).
inline constexpr const char* kMessageExtension = ".&\x9C&";

class MessageNames {
public:
    // files: the DOS names; start_dos_path: the start directory (C:\WINPACK);
    // clock: one reading of the clock; wait_next_name: waits until the clock
    // may read another second (nothing: the clock is read again at once).
    MessageNames(services::Files& files, Text start_dos_path, std::function<services::ClockReading()> clock,
                 std::function<void()> wait_next_name);

    // The 12-byte message name for the current date and time, distinct from
    // every name handed out before in this run and from the messages waiting
    // in upload/ and in the send folder.
    Text next();

private:
    bool taken(const Text& name) const;

    services::Files& files_;
    Text start_dos_path_;
    std::function<services::ClockReading()> clock_;
    std::function<void()> wait_next_name_;
    std::set<Text> used_;
};

}  // namespace ulvex::job
