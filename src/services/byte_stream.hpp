// SPDX-License-Identifier: GPL-3.0-or-later
// A stream of bytes to a peer (a BBS, a node): written whole, read with a
// time-out. The BBS session speaks to this interface alone, so that another
// way of reaching a BBS (an AX.25 connection, a node's command line) is one
// more implementation. The TCP one is here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace ulvex::services {

// Why a stream gave up: the peer said nothing in time, closed the connection,
// the system failed it (the cause in `what()`, in Italian), or the wait was
// stopped from this side (an interruption).
class StreamError : public std::runtime_error {
public:
    enum class Kind { timed_out, closed, failed, stopped };
    StreamError(Kind kind, const Text& cause) : std::runtime_error(cause), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Sends every byte, waiting at most `timeout` in all for the peer to take them.
    virtual void write(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
    // Waits at most `timeout` for bytes from the peer and appends to `into` the
    // ones that came (at least one).
    virtual void read(std::string& into, std::chrono::milliseconds timeout) = 0;
};

// Asked while a stream waits, a few times a second: true stops the wait
// (StreamError::Kind::stopped).
using StopCheck = std::function<bool()>;

// A TCP connection to `host` (a name or an address) and `port`, made within
// `timeout`. Throws StreamError with the cause when it cannot be made.
std::unique_ptr<ByteStream> connect_tcp(const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds timeout, StopCheck stop = {});

// What Linux reports about a connection, in the program's words.
Text connection_reason(int err);

}  // namespace ulvex::services
