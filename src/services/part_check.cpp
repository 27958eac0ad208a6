// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/part_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "encoder/decoder.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

// 65536 bytes, the most that is read at one time from a message or from the file sent.
constexpr std::size_t kBlock = 1 << 16;

// Reads a file block by block; false with the reason when it cannot be read.
template <class OnBytes>
bool read_blocks(const std::filesystem::path& path, std::array<char, kBlock>& buf, OnBytes&& on_bytes,
                 std::string& why) {
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        why = path.filename().string() + ": " + std::strerror(errno);
        return false;
    }
    for (;;) {
        const ssize_t n = platform::read_some(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            why = path.filename().string() + ": " + std::strerror(errno);
            return false;
        }
        // A read of 0 bytes is the end of the file; a shorter block than asked for is not, and the
        // loop goes on.
        if (n == 0) return true;
        on_bytes(buf.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

// Works in two passes over one buffer: the messages go through the verifier, then the file is
// hashed and set against its result. Each early return leaves `whole` false with the reason in
// `problem`, and `compared` turns true only once the file has been read to its end.
PartCheck check_parts(const std::vector<std::filesystem::path>& messages, int sent_fd) {
    PartCheck check;
    std::array<char, kBlock> buf;

    encoder::PartVerifier verifier;
    for (const auto& m : messages) {
        if (!read_blocks(
                m, buf, [&](const char* p, std::size_t n) { verifier.feed(p, n); }, check.problem))
            return check;
        // Told after the last block of each message, since block limits say nothing about where
        // one message stops and the next begins.
        verifier.end_input();
    }
    const auto parts = verifier.result();
    if (!parts.whole) {
        check.problem = parts.problem;
        return check;
    }

    // The file's own bytes, from the descriptor held since the job began:
    // whatever became of its name, they are what the operator sent. A file
    // that cannot be read is never taken for a match.
    encoder::StreamHash file;
    if (sent_fd < 0) {
        check.problem = "the file sent is not open";
        return check;
    }
    for (off_t at = 0;;) {
        // pread takes its own position and leaves the descriptor's offset alone, so the caller may
        // have read from it before. A file of 100000 bytes comes as 65536 at 0, 34464 at 65536,
        // then 0 at 100000.
        const ssize_t n =
            platform::retry_on_eintr([&] { return ::pread(sent_fd, buf.data(), buf.size(), at); });
        if (n < 0) {
            check.problem = std::string("the file sent: ") + std::strerror(errno);
            return check;
        }
        if (n == 0) break;
        file.add(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(n));
        at += n;
    }
    check.compared = true;
    // Lengths are compared first because they give the more telling reason; equal lengths still
    // need the hash below.
    if (file.length() != parts.length) {
        check.problem = "the parts hold " + std::to_string(parts.length) + " bytes, the file " +
                        std::to_string(file.length());
        return check;
    }
    if (file.value() != parts.hash) {
        check.problem = "the parts hold other bytes than the file";
        return check;
    }
    check.whole = true;
    return check;
}

// The descriptor opened here stays open until the other overload has returned, and is closed on
// leaving.
PartCheck check_parts(const std::vector<std::filesystem::path>& messages, const std::filesystem::path& sent) {
    const platform::Fd fd(::open(sent.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        PartCheck check;
        check.problem = sent.filename().string() + ": " + std::strerror(errno);
        return check;
    }
    return check_parts(messages, fd.get());
}

}  // namespace ulvex::services
