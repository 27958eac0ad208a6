// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bid_counter.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"
#include "services/error_messages.hpp"
#include "services/fbb_import.hpp"

namespace ulvex::services {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kBidRange = 36ULL * 36 * 36 * 36 * 36 * 36;
// Digits of the largest number the counter holds, with room to spare.
constexpr std::size_t kMaxDigits = 18;
// How long another run may hold the counter.
constexpr auto kLockWait = std::chrono::seconds(10);

bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

// Makes the folders of `path` that are missing, for this user only.
int make_folders(const stdfs::path& path) {
    stdfs::path so_far;
    for (const auto& part : path) {
        so_far /= part;
        if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// Whether only this user may change the entry.
bool own(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::variant<stdfs::path, Text> state_folder(const std::function<const char*(const char*)>& getenv_fn) {
    auto get = [&](const char* name) -> const char* {
        return getenv_fn ? getenv_fn(name) : std::getenv(name);
    };
    // Only absolute paths count: a relative one would depend on the folder
    // the program happens to run in.
    if (const char* state = get("XDG_STATE_HOME"); absolute(state)) return stdfs::path(state) / "ulvex";
    stdfs::path home;
    if (const char* h = get("HOME"); absolute(h)) {
        home = h;
    } else {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            absolute(found->pw_dir))
            home = found->pw_dir;
    }
    if (home.empty()) return Text("non si trova la cartella personale dell'utente (HOME)");
    return home / ".local" / "state" / "ulvex";
}

std::variant<std::uint64_t, Text> take_bid_numbers(const stdfs::path& folder, std::uint64_t count,
                                                   std::uint64_t floor) {
    const Text where = fbb::shown_path(folder);
    const stdfs::path counter = folder / kBidCounterName;
    const Text counter_name = fbb::shown_path(counter);
    if (!folder.is_absolute() || folder.filename().empty())
        return "la cartella " + where + " non si puo' usare";
    if (const int err = make_folders(folder); err != 0)
        return "impossibile creare la cartella " + where + " (" + system_reason(err) + ")";

    // The folder itself, never through a link, and nobody else's.
    const platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        const int err = errno;
        struct stat named {};
        const bool link = err == ELOOP || (::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode));
        if (link) return "la cartella " + where + " e' un collegamento: non si usa";
        if (err == ENOTDIR) return "la cartella " + where + " non e' una cartella ma un file: non si usa";
        return "impossibile aprire la cartella " + where + " (" + system_reason(err) + ")";
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || !own(st))
        return "la cartella " + where + " puo' essere cambiata da altri utenti: non si usa";

    const platform::Fd fd(
        ::openat(dir.get(), kBidCounterName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EISDIR)
            return "il contatore dei BID " + counter_name + " non e' un file di Ulvex: non si usa";
        if (errno == ELOOP) return "il contatore dei BID " + counter_name + " e' un collegamento: non si usa";
        return "impossibile aprire il contatore dei BID " + counter_name + " (" + system_reason(errno) + ")";
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !own(st))
        return "il contatore dei BID " + counter_name + " non e' un file di Ulvex: non si usa";
    // Held by another run only for the moment of its update.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (platform::retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK)
            return "impossibile bloccare il contatore dei BID " + counter_name + " (" + system_reason(errno) +
                   ")";
        if (std::chrono::steady_clock::now() >= deadline)
            return "il contatore dei BID " + counter_name + " e' bloccato da un altro programma";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The number it holds: digits and a line end, nothing else.
    char buf[kMaxDigits + 2];
    const ssize_t n = platform::retry_on_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
    if (n < 0)
        return "impossibile leggere il contatore dei BID " + counter_name + " (" + system_reason(errno) + ")";
    std::string text(buf, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::uint64_t stored = 0;
    bool good = text.size() <= kMaxDigits && (n == 0 || !text.empty());
    for (const char c : text) {
        if (c < '0' || c > '9') good = false;
        stored = stored * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!good) return "il contatore dei BID " + counter_name + " e' danneggiato (va rimosso a mano)";

    const std::uint64_t first = stored > floor ? stored : floor;
    const std::string next = std::to_string(first + count) + "\n";
    // The new number is never shorter than the old one: written over it, it
    // leaves nothing of it behind.
    int err = 0;
    const ssize_t w =
        platform::retry_on_eintr([&] { return ::pwrite(fd.get(), next.data(), next.size(), 0); });
    if (w != static_cast<ssize_t>(next.size())) err = w < 0 ? errno : EIO;
    if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(next.size())) != 0) err = errno;
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err != 0)
        return "impossibile aggiornare il contatore dei BID " + counter_name + " (" + system_reason(err) +
               ")";
    return first;
}

std::uint64_t bid_floor(const ClockReading& now) {
    const long long days =
        days_from_civil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day)) -
        days_from_civil(2000, 1, 1);
    const long long seconds = days * 86400 + now.hour * 3600LL + now.minute * 60LL + now.second;
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Text bid_text(std::uint64_t number, const Text& callsign) {
    std::uint64_t value = number % kBidRange;
    Text digits(6, '0');
    for (int i = 5; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
        value /= 36;
    }
    return digits + callsign;
}

}  // namespace ulvex::services
