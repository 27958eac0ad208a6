// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/message_names.hpp"

#include <utility>

#include "platform/run_error.hpp"
#include "services/string_functions.hpp"

namespace ulvex::job {

MessageNames::MessageNames(services::Files& files, Text start_dos_path,
                           std::function<services::ClockReading()> clock,
                           std::function<void()> wait_next_name)
    : files_(files),
      start_dos_path_(std::move(start_dos_path)),
      clock_(std::move(clock)),
      wait_next_name_(std::move(wait_next_name)) {}

bool MessageNames::taken(const Text& name) const {
    const Text digits = name.substr(0, 8);
    const Text places[] = {
        start_dos_path_ + "\\UPLOAD\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + digits + ".TXT",
    };
    for (const auto& place : places) {
        try {
            if (files_.exists(place)) return true;
        } catch (const RunError&) {
            // A folder that does not exist holds no message.
        }
    }
    return false;
}

Text MessageNames::next() {
    for (;;) {
        const auto reading = clock_();
        const Text date = services::date_string(reading);
        const Text time = services::time_string(reading);
        Text name = services::middle(date, 4, 2) + services::left(time, 2) + services::middle(time, 4, 2) +
                    services::right(time, 2) + kMessageExtension;
        // Two messages of one job never share a name: a name already handed out
        // in this run, or one already waiting in the folders, waits for the next
        // second of the clock.
        if (!used_.count(name) && !taken(name)) {
            used_.insert(name);
            return name;
        }
        if (wait_next_name_) wait_next_name_();
    }
}

}  // namespace ulvex::job
