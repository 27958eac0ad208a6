// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bid_counter.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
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

// How many different values six base-36 digits can show: 2,176,782,336. bid_text reduces a number
// by this, so two numbers exactly that far apart get the same digits.
constexpr std::uint64_t kBidRange = 36ULL * 36 * 36 * 36 * 36 * 36;
// Digits of the largest number the counter holds, with room to spare.
constexpr std::size_t kMaxDigits = 18;
// How long another run may hold the counter.
constexpr auto kLockWait = std::chrono::seconds(10);

bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

// Makes the folders of `path` that are missing, for this user only.
int make_folders(const stdfs::path& path) {
    // The path grows by one part at a time, so each parent exists before its child is made. EEXIST
    // is accepted whatever the entry is; the caller's open with O_DIRECTORY is what refuses one
    // that is not a folder. Mode 0700 applies to new folders and leaves existing ones as they are.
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
        // getpwuid_r returns 0 with `found` null when the user has no entry, so both are tested.
        // pw_dir points into `buf`, and is copied into `home` before that buffer goes away.
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            absolute(found->pw_dir))
            home = found->pw_dir;
    }
    if (home.empty()) return Text("non si trova la cartella personale dell'utente (HOME)");
    return home / ".local" / "state" / "ulvex";
}

namespace {

// The counter's file, open and checked: never through a link, nobody else's.
std::variant<platform::Fd, Text> open_counter(const stdfs::path& folder) {
    const Text where = fbb::shown_path(folder);
    const Text counter_name = fbb::shown_path(folder / kBidCounterName);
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

    platform::Fd fd(
        ::openat(dir.get(), kBidCounterName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EISDIR)
            return "il contatore dei BID " + counter_name + " non e' un file di Ulvex: non si usa";
        if (errno == ELOOP) return "il contatore dei BID " + counter_name + " e' un collegamento: non si usa";
        return "impossibile aprire il contatore dei BID " + counter_name + " (" + system_reason(errno) + ")";
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !own(st))
        return "il contatore dei BID " + counter_name + " non e' un file di Ulvex: non si usa";
    return fd;
}

// What one turn under the counter's lock gave: the first number, or the
// moments still to wait for, or the reason the counter cannot be used.
struct Turn {
    std::optional<std::uint64_t> first;
    std::uint64_t wait = 0;
    Text refusal;
};

Turn refused(Text why) { return {std::nullopt, 0, std::move(why)}; }

Turn take_once(int fd, const Text& counter_name, std::uint64_t count, std::uint64_t now) {
    // Held by another run only for the moment of its update.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (platform::retry_on_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK)
            return refused("impossibile bloccare il contatore dei BID " + counter_name + " (" +
                           system_reason(errno) + ")");
        if (std::chrono::steady_clock::now() >= deadline)
            return refused("il contatore dei BID " + counter_name + " e' bloccato da un altro programma");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    class Unlock {
    public:
        explicit Unlock(int fd) : fd_(fd) {}
        Unlock(const Unlock&) = delete;
        Unlock& operator=(const Unlock&) = delete;
        ~Unlock() { (void)::flock(fd_, LOCK_UN); }

    private:
        int fd_;
    };
    const Unlock unlock(fd);

    // The number it holds, the last one given: digits and a line end, nothing
    // else. An empty file is a counter made just now.
    char buf[kMaxDigits + 2];
    const ssize_t n = platform::retry_on_eintr([&] { return ::pread(fd, buf, sizeof buf, 0); });
    if (n < 0)
        return refused("impossibile leggere il contatore dei BID " + counter_name + " (" +
                       system_reason(errno) + ")");
    std::string text(buf, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::uint64_t stored = 0;
    bool good = text.size() <= kMaxDigits && (n == 0 || !text.empty());
    for (const char c : text) {
        if (c < '0' || c > '9') good = false;
        stored = stored * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!good) return refused("il contatore dei BID " + counter_name + " e' danneggiato (va rimosso a mano)");
    // A counter made now knows nothing of the numbers given before it: it
    // begins at the present moment.
    const bool fresh = n == 0;
    if (fresh) stored = now;
    if (stored > now + kBidLeadAllowed) {
        return refused("il contatore dei BID " + counter_name +
                       " e' avanti rispetto all'orologio del sistema: controlla data e ora, e se sono giuste "
                       "rimuovi il contatore");
    }

    // The latest moments not given yet, none of them to come.
    const std::uint64_t first = std::max(stored + 1, now + 1 > count ? now + 1 - count : 0);
    const std::uint64_t last = first + count - 1;
    const bool ready = last <= now;
    if (!ready && !fresh) return {std::nullopt, last - now, {}};
    // The new number is never shorter than the old one: written over it, it
    // leaves nothing of it behind.
    const std::string next = std::to_string(ready ? last : stored) + "\n";
    int err = 0;
    const ssize_t w = platform::retry_on_eintr([&] { return ::pwrite(fd, next.data(), next.size(), 0); });
    if (w != static_cast<ssize_t>(next.size())) err = w < 0 ? errno : EIO;
    if (err == 0 && ::ftruncate(fd, static_cast<off_t>(next.size())) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0)
        return refused("impossibile aggiornare il contatore dei BID " + counter_name + " (" +
                       system_reason(err) + ")");
    if (!ready) return {std::nullopt, last - now, {}};
    return {first, 0, {}};
}

}  // namespace

std::uint64_t bid_moment(std::chrono::system_clock::time_point t) {
    // 2000-01-01 00:00:00 UTC, in milliseconds of the system clock's epoch.
    constexpr long long kStart2000 = 946684800LL * 1000;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() - kStart2000;
    return ms > 0 ? static_cast<std::uint64_t>(ms) * kBidsPerSecond / 1000 : 0;
}

std::variant<std::uint64_t, Text> take_bid_numbers(
    const stdfs::path& folder, std::uint64_t count, const BidClock& clock,
    const std::function<void(std::uint64_t seconds)>& waiting) {
    const Text counter_name = fbb::shown_path(folder / kBidCounterName);
    auto opened = open_counter(folder);
    if (auto* why = std::get_if<Text>(&opened)) return *why;
    const platform::Fd fd = std::move(std::get<platform::Fd>(opened));
    const auto now = [&] { return clock.now ? clock.now() : bid_moment(std::chrono::system_clock::now()); };
    count = std::max<std::uint64_t>(count, 1);
    for (;;) {
        const Turn turn = take_once(fd.get(), counter_name, count, now());
        if (!turn.refusal.empty()) return turn.refusal;
        if (turn.first) return *turn.first;
        // Not enough moments gone by: they are waited for, the counter free meanwhile.
        const auto pause = std::chrono::milliseconds(turn.wait * 1000 / kBidsPerSecond + 1);
        if (waiting) waiting((turn.wait + kBidsPerSecond - 1) / kBidsPerSecond);
        if (clock.sleep) {
            clock.sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
}

Text bid_text(std::uint64_t number, const Text& callsign) {
    std::uint64_t value = number % kBidRange;
    Text digits(6, '0');
    // Filled from the right, lowest digit first, with the zeros already there as padding: 37
    // leaves 1 and carries 1, which gives "000011".
    for (int i = 5; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
        value /= 36;
    }
    return digits + callsign;
}

}  // namespace ulvex::services
