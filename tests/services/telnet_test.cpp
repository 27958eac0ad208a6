// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/telnet.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace ulvex::services {
namespace {

using namespace std::chrono_literals;

// Takes ints because 255 does not fit a signed char and could not stand in a braced list of char.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// 255 starts a command. An offer (251) is refused with 254 and a request (253) with 252, while 252
// and 254 get no reply, as they already say no.
TEST(Telnet, RefusesEveryOptionAndPassesTheData) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;  // as they arrive
        std::string data, replies;
    } cases[] = {
        {"plain data", {"Callsign : "}, "Callsign : ", ""},
        {"F6FBB: it will not echo", {bytes({255, 252, 1}) + "\r\nF6FBB BBS"}, "\r\nF6FBB BBS", ""},
        {"LinBPQ: it will suppress go-ahead and echo",
         {bytes({255, 251, 3, 255, 251, 1}) + "user:"},
         "user:",
         bytes({255, 254, 3, 255, 254, 1})},
        {"asked to do options",
         {bytes({255, 253, 24, 255, 253, 31})},
         "",
         bytes({255, 252, 24, 255, 252, 31})},
        {"told not to", {bytes({255, 254, 1}) + "x"}, "x", ""},
        {"a doubled 0xFF is one data byte", {bytes({'a', 255, 255, 'b'})}, bytes({'a', 255, 'b'}), ""},
        {"a subnegotiation is dropped", {bytes({'a', 255, 250, 24, 1, 255, 240, 'b'})}, "ab", ""},
        {"other commands are dropped", {bytes({'a', 255, 241, 255, 249, 'b'})}, "ab", ""},
        {"a command cut between reads",
         {bytes({'a', 255}), bytes({251}), bytes({1, 'b', 255, 250, 1}), bytes({255}), bytes({240, 'c'})},
         "abc",
         bytes({255, 254, 1})},
        {"eight-bit text", {"\xe1\xb0\xfe"}, "\xe1\xb0\xfe", ""},
    };
    for (const auto& c : cases) {
        // One decoder serves all chunks of a case, as it must remember a half-read command. In the
        // cut case 255, 251 and 1 arrive in three chunks and still give the single reply 255 254
        // 1.
        TelnetDecoder decoder;
        std::string data, replies;
        for (const auto& chunk : c.chunks) decoder.feed(chunk, data, replies);
        EXPECT_EQ(data, c.data) << c.what;
        EXPECT_EQ(replies, c.replies) << c.what;
    }
}

// The reverse of what the decoder does with a doubled 255; text without that byte passes
// unchanged.
TEST(Telnet, DoublesAnFFByteOnTheWayOut) {
    EXPECT_EQ(telnet_escape(bytes({'x', 255, 'y'})), bytes({'x', 255, 255, 'y'}));
    EXPECT_EQ(telnet_escape("SB SPLIT @ ITA\r\n"), "SB SPLIT @ ITA\r\n");
}

// A stream whose reads come from a list, and whose writes are kept.
class ListStream final : public ByteStream {
public:
    explicit ListStream(std::deque<std::string> reads) : reads_(std::move(reads)) {}
    void write(std::string_view b, std::chrono::milliseconds) override { written += b; }
    void read(std::string& into, std::chrono::milliseconds) override {
        // An empty list acts as a timeout, so a reader that keeps asking for data ends with an
        // exception instead of looping forever.
        if (reads_.empty()) throw StreamError(StreamError::Kind::timed_out, "");
        into += reads_.front();
        reads_.pop_front();
    }
    std::string written;

private:
    std::deque<std::string> reads_;
};

TEST(Telnet, TheStreamAnswersAndGivesOnlyData) {
    auto inner = std::make_unique<ListStream>(std::deque<std::string>{bytes({255, 251, 1}), "user:"});
    // Ownership moves into the stream on the next line; this pointer stays valid as long as
    // `stream` lives.
    auto* raw = inner.get();
    TelnetStream stream(std::move(inner));
    std::string got;
    stream.read(got, 1s);  // the command alone gives nothing: it reads on
    EXPECT_EQ(got, "user:");
    // The refusal was sent during the read, without a call to write().
    EXPECT_EQ(raw->written, bytes({255, 254, 1}));
    stream.write(bytes({255}), 1s);
    // `written` accumulates, so the doubled 255 follows the earlier reply.
    EXPECT_EQ(raw->written, bytes({255, 254, 1, 255, 255}));
    // Both listed reads are used up, and the inner stream's timeout comes through to the caller.
    EXPECT_THROW(stream.read(got, 1s), StreamError);
}

}  // namespace
}  // namespace ulvex::services
