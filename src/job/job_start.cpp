// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/job_start.hpp"

#include <utility>

#include "job/delivery.hpp"
#include "job/error_sites.hpp"
#include "services/channels.hpp"

namespace ulvex::job {

namespace {
// The channel ulvex.cfg is read on.
constexpr int kConfigChannel = 1;
}  // namespace

std::vector<Text> missing_file_lines(const Text& file_name) {
    return {Text(kMissingFileBefore) + file_name + kMissingFileAfter, Text(kMissingFileWhere)};
}

Text read_callsign(services::Channels& channels) {
    set_error_site(ErrorSite::config_open);
    channels.open_input("ulvex.cfg", kConfigChannel);
    // A failed open is reported at 0x0110 and a failed read at 0x0114; the close still runs under
    // the read's place.
    set_error_site(ErrorSite::config_read);
    Text callsign = channels.read_field(kConfigChannel);
    channels.close(kConfigChannel);
    return callsign;
}

// lock_ is built from start_, so start_ must stay declared before it in the class.
JobStart::JobStart(std::filesystem::path start, const Delivery* delivery)
    : start_(std::move(start)), lock_(start_) {
    // Without the lock, the files found here may belong to the program still running, so the
    // clean-up must not touch them.
    if (busy()) return;
    found_ = services::JobFiles::clean_up_interrupted(
        start_, delivery ? delivery->outside_folder() : std::filesystem::path());
}

std::vector<Text> JobStart::recover_session(Delivery& delivery, const Text& callsign) const {
    if (!found_.session) return {};
    return delivery.recover(*found_.session, callsign, start_);
}

std::vector<Text> JobStart::tell_session(Delivery& delivery) const {
    if (!found_.session) return {};
    // The qualified call runs Delivery's own recover even where the object's class overrides it,
    // with an empty callsign.
    return delivery.Delivery::recover(*found_.session, {}, start_);
}

}  // namespace ulvex::job
