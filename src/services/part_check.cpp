// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/part_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "encoder/decoder.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

// 65536 bytes, the most that is read at one time from a message or from the file sent.
constexpr std::size_t kBlock = 1 << 16;

// Reads a file block by block; false when it cannot be read.
template <class OnBytes>
bool read_blocks(const std::filesystem::path& path, std::array<char, kBlock>& buf, OnBytes&& on_bytes) {
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    for (;;) {
        const ssize_t n = platform::read_some(fd.get(), buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) return true;
        on_bytes(buf.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

bool check_parts(const std::vector<std::filesystem::path>& messages, int sent_fd) {
    std::array<char, kBlock> buf;

    encoder::PartVerifier verifier;
    for (const auto& m : messages) {
        if (!read_blocks(m, buf, [&](const char* p, std::size_t n) { verifier.feed(p, n); })) return false;
        verifier.end_input();
    }
    const auto parts = verifier.result();
    if (!parts.whole) return false;

    // The file's own bytes, from the descriptor held since the job began:
    // whatever became of its name, they are what the operator sent. A file
    // that cannot be read is never taken for a match.
    if (sent_fd < 0) return false;
    encoder::StreamHash file;
    for (off_t at = 0;;) {
        const ssize_t n =
            platform::retry_on_eintr([&] { return ::pread(sent_fd, buf.data(), buf.size(), at); });
        if (n < 0) return false;
        if (n == 0) break;
        file.add(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(n));
        at += n;
    }
    return file.length() == parts.length && file.value() == parts.hash;
}

}  // namespace ulvex::services
