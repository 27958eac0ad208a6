// SPDX-License-Identifier: GPL-3.0-or-later
// One job's messages delivered over a telnet session, for timing:
//
//     telnet_session PORT CALLSIGN MESSAGE-FILE...
//
// sends the message files (four header lines and the body, as a job makes
// them) to the BBS on 127.0.0.1:PORT with the program's own session, each with
// a BID of this run, and ends with 0 when the BBS took them all.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "services/bbs_session.hpp"
#include "services/fbb_import.hpp"

int main(int argc, char** argv) {
    using namespace ulvex::services;
    if (argc < 4) {
        std::fputs("usage: telnet_session PORT CALLSIGN MESSAGE-FILE...\n", stderr);
        return 2;
    }
    std::vector<fbb::Message> messages;
    // BIDs of this run: its moment and process, then the message's number.
    const auto stamp =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000) ^
        static_cast<unsigned long>(::getpid());
    for (int i = 3; i < argc; ++i) {
        const auto bytes = fbb::read_message_file(argv[i]);
        auto message = bytes ? fbb::message_from_lines(fbb::file_lines(*bytes)) : std::nullopt;
        if (!message) {
            std::fprintf(stderr, "telnet_session: %s is no message file\n", argv[i]);
            return 2;
        }
        char bid[13];
        std::snprintf(bid, sizeof bid, "%08lX%02d", stamp & 0xFFFFFFFFUL, (i - 3) % 100);
        message->bid = bid;
        messages.push_back(std::move(*message));
    }
    bbs::SessionDelivery how;
    how.target = {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[1])), ""};
    how.session.callsign = argv[2];
    const auto outcome = bbs::deliver(messages, how);
    if (!outcome.delivered) std::fprintf(stderr, "telnet_session: %s\n", outcome.reason.c_str());
    return outcome.delivered ? 0 : 1;
}
