// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder of terminal key bytes, on any bytes in any cut into reads.
//
// Input: byte 0 is passed over (the corpus's inputs carry it), bytes 1-4 seed
// the lengths of the reads, the rest are the terminal's bytes.
//
// Properties:
// - no more events than bytes (a key is a character code or a scan code by its
//   type);
// - after the timeout nothing is pending;
// - the events do not depend on how the bytes were cut into reads, as long as
//   no timeout falls between the reads (only a timeout decides a lone Esc or an
//   unfinished sequence, and here it comes once, after the last read).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.hpp"

namespace {

using ulvex::platform::KeyDecoder;
using ulvex::platform::KeyEvent;

std::string describe(const std::vector<KeyEvent>& events) {
    std::string s;
    for (const KeyEvent& e : events) {
        char buf[32];
        switch (e.kind) {
            case KeyEvent::Kind::unrepresentable:
                s += "U ";
                break;
            case KeyEvent::Kind::other:
                s += "O ";
                break;
            case KeyEvent::Kind::key:
                std::snprintf(buf, sizeof buf, "%c%u ", e.key.has_character() ? 'c' : 's',
                              static_cast<unsigned>(e.key.code()));
                s += buf;
                break;
        }
    }
    return s;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_key_decoder: %s\n", what);
    std::abort();
}

void check_events(const std::vector<KeyEvent>& events, std::size_t bytes) {
    if (events.size() > bytes) fail("more key events than bytes");
}

std::vector<KeyEvent> decode(std::string_view bytes, std::uint32_t seed, bool check_pending) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t len = bytes.size() - pos;
        if (seed != 0) {
            // xorshift32: the length of the next read, 1 to 16 bytes (0 = all the rest).
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const std::size_t n = seed % 17;
            if (n != 0 && n < len) len = n;
        }
        d.feed(bytes.substr(pos, len), out);
        pos += len;
    }
    d.timeout(out);
    if (check_pending && d.pending()) fail("still pending after the timeout");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    std::uint32_t seed = 0;
    for (int i = 1; i <= 4; ++i) seed = (seed << 8) | data[i];
    if (seed == 0) seed = 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 5, size - 5);

    const std::vector<KeyEvent> whole = decode(bytes, 0, true);
    check_events(whole, bytes.size());
    const std::vector<KeyEvent> split = decode(bytes, seed, true);

    // Byte by byte as well: every sequence then waits at each of its bytes.
    KeyDecoder one;
    std::vector<KeyEvent> bytewise;
    for (char b : bytes) one.feed(std::string_view(&b, 1), bytewise);
    one.timeout(bytewise);

    if (split != whole || bytewise != whole) {
        std::fprintf(stderr, "whole:   %s\nsplit:   %s\nbytewise: %s\n", describe(whole).c_str(),
                     describe(split).c_str(), describe(bytewise).c_str());
        fail("the events depend on how the bytes were cut into reads");
    }
    return 0;
}
