// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet layer of a BBS connection, as a plain line client speaks it: every
// option the peer offers or asks for is refused (DO is answered WONT, WILL is
// answered DONT), its other commands and subnegotiations are dropped, and the
// data passes through (a 0xFF byte doubled on the way out, undoubled on the way
// in).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/byte_stream.hpp"

namespace ulvex::services {

// The telnet state of incoming bytes, kept across reads: what comes out is the
// data, what must be answered is collected.
class TelnetDecoder {
public:
    // Appends the data of `bytes` to `data` and the answers to `replies`.
    void feed(std::string_view bytes, std::string& data, std::string& replies);

private:
    enum class State { data, command, option, subnegotiation, subnegotiation_command };
    State state_ = State::data;
    unsigned char verb_ = 0;
};

// A 0xFF data byte doubled, as telnet sends it.
std::string telnet_escape(std::string_view data);

class TelnetStream final : public ByteStream {
public:
    explicit TelnetStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
    void write(std::string_view bytes, std::chrono::milliseconds timeout) override;
    // Gives data only: a read that brings commands alone waits on within the time-out.
    void read(std::string& into, std::chrono::milliseconds timeout) override;

private:
    std::unique_ptr<ByteStream> inner_;
    TelnetDecoder decoder_;
};

}  // namespace ulvex::services
