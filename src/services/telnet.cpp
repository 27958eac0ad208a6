// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/telnet.hpp"

namespace ulvex::services {

namespace {

// Strips telnet commands from incoming bytes and doubles 0xFF bytes on the way out. The decoder
// keeps its state between calls, so a command may be split over several reads. TelnetStream::read
// feeds each chunk to the decoder and sends back the refusals it collects, until some data turns
// up.
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

}  // namespace

void TelnetDecoder::feed(std::string_view bytes, std::string& data, std::string& replies) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::data:
                if (c == kIac) {
                    state_ = State::command;
                } else {
                    data += ch;
                }
                break;
            case State::command:
                if (c == kIac) {
                    data += ch;
                    state_ = State::data;
                } else if (c >= kWill && c <= kDont) {
                    verb_ = c;
                    state_ = State::option;
                } else if (c == kSb) {
                    state_ = State::subnegotiation;
                } else {
                    state_ = State::data;  // NOP, GA, DM and the like: nothing to do
                }
                break;
            case State::option:
                // Asked to do something, or told it will be done: no, in both
                // cases. WONT and DONT leave things as they are: no answer.
                if (verb_ == kDo) replies += {static_cast<char>(kIac), static_cast<char>(kWont), ch};
                // For example 255 251 1 (IAC WILL 1) is answered 255 254 1.
                if (verb_ == kWill) replies += {static_cast<char>(kIac), static_cast<char>(kDont), ch};
                state_ = State::data;
                break;
            case State::subnegotiation:
                if (c == kIac) state_ = State::subnegotiation_command;
                break;
            case State::subnegotiation_command:
                // Only IAC SE ends the block; a doubled IAC inside it is content and is dropped
                // too.
                state_ = c == kSe ? State::data : State::subnegotiation;
                break;
        }
    }
}

std::string telnet_escape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char ch : data) {
        out += ch;
        if (static_cast<unsigned char>(ch) == kIac) out += ch;
    }
    return out;
}

void TelnetStream::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    inner_->write(telnet_escape(bytes), timeout);
}

void TelnetStream::read(std::string& into, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string raw;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the time left is negative, hence the clamp to zero. The loop is left
        // only with data or by an exception, so a time-out has to surface from this inner read.
        inner_->read(raw, std::max(left, std::chrono::milliseconds(0)));
        std::string data;
        std::string replies;
        decoder_.feed(raw, data, replies);
        // Sent without telnet_escape, which would double the IAC of each answer.
        if (!replies.empty()) inner_->write(replies, timeout);
        if (!data.empty()) {
            into += data;
            return;
        }
    }
}

}  // namespace ulvex::services
