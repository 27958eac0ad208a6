// SPDX-License-Identifier: GPL-3.0-or-later
// Reading lines and fields from a channel, on any file contents.
//
// Input: byte 0 chooses, bit by bit, read_line (0) or read_field (1) for the
// reads in turn; byte 1 the channel number; the rest is the file. The file is
// written into a scratch folder of this process and opened on a channel
// through a DosFs rooted there; reads go on until the end of the data.
//
// Properties (the data is what comes before the first byte 0x1A):
// - only error 62 (at the end of the data) is raised, or 14 for a text longer
//   than a text can be; read_line never raises 62 while data is left, and
//   after a 62 the channel is at the end of its data;
// - no result holds a byte 0x00 or 0x1A;
// - the results, one after another, are a subsequence of the data: nothing is
//   invented, reordered or taken from beyond a 0x1A;
// - every read takes at least one byte: no more reads than bytes;
// - a carriage return inside a line comes right after a line feed.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"
#include "services/channels.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ulvex::ErrorNumber;
using ulvex::RunError;
using ulvex::Text;

// Under $TMPDIR when set (scripts/fuzz.sh gives each run its own).
struct Scratch {
    ulvex::testing_support::ScratchFolder folder{"fuzz-channels"};
    fs::path root = fs::canonical(folder.path());
    fs::path start;
    int fd = -1;  // the file read through the channel
    std::unique_ptr<ulvex::platform::DosFs> dos;
    std::unique_ptr<ulvex::services::Channels> channels;

    Scratch() {
        start = root / "winpack";
        fs::create_directories(start);
        fd = ::open((start / "in.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) std::abort();
        dos = std::make_unique<ulvex::platform::DosFs>(start,
                                                       [](const char*) -> const char* { return nullptr; });
        channels = std::make_unique<ulvex::services::Channels>(*dos);
    }
    ~Scratch() {
        channels.reset();
        ::close(fd);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_channels: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Scratch& s = scratch();
    const std::uint8_t selector = data[0];
    const int channel = 1 + data[1] % 255;
    const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
    // Written in place through a descriptor kept open: cheaper than a new file
    // each time, and no write-out to the disk as a truncated file would get.
    if (::pwrite(s.fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()) ||
        ::ftruncate(s.fd, static_cast<off_t>(file.size())) != 0)
        fail("cannot write the scratch file");
    const std::string body = file.substr(0, file.find('\x1A'));

    auto& ch = *s.channels;
    ch.open_input("IN.TXT", channel);
    std::size_t matched = 0;  // bytes of the data taken by the subsequence so far
    std::size_t reads = 0;
    for (;;) {
        const bool field = (selector >> (reads % 8)) & 1;
        const bool at_end = ch.end_of_data(channel);
        Text got;
        try {
            got = field ? ch.read_field(channel) : ch.read_line(channel);
        } catch (const RunError& e) {
            if (e.number() == ErrorNumber::out_of_string_space && body.size() > 32767) {
                ch.close_all();
                return 0;
            }
            if (e.number() != ErrorNumber::input_past_end) fail("an error other than 62");
            if (!field && !at_end) fail("read_line raised 62 with data left");
            if (!ch.end_of_data(channel)) fail("62 raised before the end of the data");
            break;
        }
        if (at_end) fail("a read succeeded at the end of the data");
        if (++reads > body.size()) fail("more reads than bytes of data");
        for (std::size_t i = 0; i < got.size(); ++i) {
            const char c = got[i];
            if (c == '\0') fail("a result holds a byte 0x00");
            if (c == '\x1A') fail("a result holds a byte 0x1A");
            if (!field && c == '\r' && (i == 0 || got[i - 1] != '\n'))
                fail("a carriage return in a line that does not follow a line feed");
            matched = body.find(c, matched);
            if (matched == std::string::npos) fail("the results are not a subsequence of the data");
            ++matched;
        }
    }
    if (!ch.end_of_data(channel)) fail("reading stopped before the end of the data");
    ch.close_all();
    return 0;
}
