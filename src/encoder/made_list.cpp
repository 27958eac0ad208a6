// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/made_list.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace {

// Names are written as they are, one a line after the two numbers; a name
// that holds a line end or a slash is never one of the encoder's.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n\r") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<unsigned long long> number(const std::string& s) { return platform::decimal_number(s); }

}  // namespace

// Every way out but one leaves `gone` false, so the caller can tell a missing or unusable list
// from one that was removed. The shared lock belongs to the open descriptor that is returned: it
// lasts until that is closed, so the caller must keep it for the whole run.
platform::Fd hold_made_list(int dir_fd, bool& gone) {
    gone = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the type is only checked
    // afterwards, on the open descriptor.
    platform::Fd list(::openat(dir_fd, kMadeListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!list) return list;
    struct stat st {};
    if (::fstat(list.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    if (platform::retry_on_eintr([&] { return ::flock(list.get(), LOCK_SH); }) != 0) return {};
    // Removed while this run waited for it: the job it was made for is over.
    if (::fstat(list.get(), &st) != 0 || st.st_nlink == 0) {
        gone = true;
        return {};
    }
    return list;
}

bool hold_made_list_alone(int list_fd, int wait_seconds) {
    // Fifty tries of 20 ms make a second: a `wait_seconds` of 2 gives 101 tries, and 0 still gives
    // one.
    for (int tries = 0; tries <= wait_seconds * 50; ++tries) {
        if (::flock(list_fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool add_to_made_list(int dir_fd, int file_fd, const std::vector<std::string>& names) {
    // Without O_CREAT a missing list stays missing, and O_APPEND puts the lines after whatever is
    // there by then.
    const platform::Fd list(
        ::openat(dir_fd, kMadeListName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!list) return false;
    struct stat ls {};
    // A link count of 0 means the list was removed after the open; above 1 it has another name
    // elsewhere. Both are refused.
    if (::fstat(list.get(), &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != ::geteuid() || ls.st_nlink != 1)
        return false;
    struct stat fs {};
    if (::fstat(file_fd, &fs) != 0) return false;
    std::string lines;
    // The text is built whole before anything is written, so one bad name leaves the list as it
    // was. Device 2049, inode 77 and a.p01 give "2049 77 a.p01".
    for (const auto& name : names) {
        if (!plain_name(name)) return false;
        lines += std::to_string(static_cast<unsigned long long>(fs.st_dev)) + " " +
                 std::to_string(static_cast<unsigned long long>(fs.st_ino)) + " " + name + "\n";
    }
    if (platform::write_fully(list.get(), lines) != 0) return false;
    return ::fdatasync(list.get()) == 0;
}

std::vector<MadeEntry> parse_made_list(const std::string& bytes) {
    std::vector<MadeEntry> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) break;  // cut short: that file never got its name
        const std::string line = bytes.substr(at, nl - at);
        at = nl + 1;
        const std::size_t a = line.find(' ');
        // Only the first two blanks divide the line, so a name may hold blanks itself: in "2049 77
        // my file.p01" they are at 4 and 7, and the name starts at 8.
        const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        const auto dev = number(line.substr(0, a)), ino = number(line.substr(a + 1, b - a - 1));
        const std::string name = line.substr(b + 1);
        if (!dev || !ino || !plain_name(name)) continue;
        out.push_back({static_cast<dev_t>(*dev), static_cast<ino_t>(*ino), name});
    }
    return out;
}

}  // namespace ulvex::encoder
