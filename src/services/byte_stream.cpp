// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/byte_stream.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes on without asking whether to stop.
constexpr milliseconds kSlice{100};

// A connected socket as a ByteStream, made by connect_tcp once one of the host's addresses has
// answered. Reads and writes try the socket first without blocking and go to wait_for when it is
// not ready, then try again. The waiting is cut into short slices so that the stop check is asked
// often, while one deadline fixed at the start bounds the whole call. Failures leave as
// StreamError, whose kind tells a closed connection, a time-out, a stop and other errors apart.
class TcpStream final : public ByteStream {
public:
    TcpStream(int fd, StopCheck stop) : fd_(fd), stop_(std::move(stop)) {}
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    void write(std::string_view bytes, milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        // The socket may take a part of the bytes, so the rest is sent in further rounds against
        // the same deadline. On an exception some bytes may already have gone out, and the caller
        // is not told how many.
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, which fail reports as
            // closed; without it SIGPIPE could end the program.
            const ssize_t n = platform::retry_on_eintr(
                [&] { return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
            wait_for(POLLOUT, deadline);
        }
    }

    void read(std::string& into, milliseconds timeout) override {
        // Asked at every read too: a peer that always has bytes ready is stopped as well.
        if (stop_ && stop_()) throw StreamError(StreamError::Kind::stopped, "interrotto");
        const auto deadline = Clock::now() + timeout;
        // Returns with the first bytes that come, at most 4096, added after what `into` already
        // holds. Since recv comes before the wait, bytes already there are delivered even with a
        // timeout of zero.
        for (;;) {
            char buffer[4096];
            const ssize_t n = platform::retry_on_eintr(
                [&] { return ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT); });
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
                return;
            }
            // On a stream socket, 0 bytes means that the peer has ended its side, not that nothing
            // has come yet.
            if (n == 0) throw StreamError(StreamError::Kind::closed, "la BBS ha chiuso la connessione");
            if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
            wait_for(POLLIN, deadline);
        }
    }

private:
    [[noreturn]] static void fail(int err) {
        if (err == ECONNRESET || err == EPIPE)
            throw StreamError(StreamError::Kind::closed, "la BBS ha interrotto la connessione");
        throw StreamError(StreamError::Kind::failed, connection_reason(err));
    }

    // Waits until the socket is ready for `events` or the deadline passes.
    void wait_for(short events, Clock::time_point deadline) {
        for (;;) {
            if (stop_ && stop_()) throw StreamError(StreamError::Kind::stopped, "interrotto");
            // Rounded down to whole milliseconds, so less than one left counts as timed out
            // instead of polling with 0 in a tight loop. With 250 ms left and nothing happening,
            // the polls last about 100, 100 and 50 ms.
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw StreamError(StreamError::Kind::timed_out, "la BBS non risponde");
            pollfd p{fd_.get(), events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
            if (r > 0) return;  // ready, or an error that the next call reports
            if (r < 0 && errno != EINTR) fail(errno);
        }
    }

    platform::Fd fd_;
    StopCheck stop_;
};

// One attempt at one address; the socket, or -1 with errno set.
int connect_one(const addrinfo& a, Clock::time_point deadline, const StopCheck& stop, bool& stopped) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the loop below can watch the
    // deadline and the stop check.
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) return -1;
    auto give_up = [&](int err) {
        ::close(fd);
        // Set after the close, which may change errno itself; connect_tcp reads the reason from
        // there.
        errno = err;
        return -1;
    };
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) return give_up(errno);
    for (;;) {
        if (stop && stop()) {
            // A flag of its own, because connect_tcp must leave the remaining addresses untried
            // after a stop, while after an ordinary failure it goes on to the next.
            stopped = true;
            return give_up(EINTR);
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return give_up(ETIMEDOUT);
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
        if (r < 0 && errno != EINTR) return give_up(errno);
        if (r <= 0) continue;
        // A writable socket means that the attempt is over, not that it succeeded: SO_ERROR holds
        // its result, 0 when connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return give_up(errno);
        if (err != 0) return give_up(err);
        // Small writes go out at once instead of waiting for earlier ones to be acknowledged,
        // which suits short lines that are each answered.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
}

}  // namespace

Text connection_reason(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "nessuno e' in ascolto su quella porta (connessione rifiutata)";
        case ETIMEDOUT:
            return "nessuna risposta entro il tempo massimo";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "la rete o il computer non sono raggiungibili";
        case ECONNRESET:
            return "la connessione e' stata interrotta";
        case EACCES:
        case EPERM:
            return "connessione non permessa";
        case EMFILE:
        case ENFILE:
            return "troppi file aperti";
        // Any other code is shown by its number, so that the cause can still be looked up.
        default:
            return "errore di rete " + std::to_string(err);
    }
}

std::unique_ptr<ByteStream> connect_tcp(const std::string& host, std::uint16_t port, milliseconds timeout,
                                        StopCheck stop) {
    // Taken before the name lookup, so the lookup uses up part of the time, though getaddrinfo
    // itself is not cut short by it. All addresses share this deadline; they do not get a full
    // timeout each.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are wanted, tried in the order getaddrinfo gives them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0) {
        throw StreamError(StreamError::Kind::failed, r == EAI_NONAME || r == EAI_NODATA
                                                         ? Text("il nome " + host + " non si trova")
                                                         : Text("il nome " + host + " non si risolve"));
    }
    int err = ECONNREFUSED;
    int fd = -1;
    bool stopped = false;
    for (const addrinfo* a = found; a != nullptr && fd < 0 && !stopped; a = a->ai_next) {
        fd = connect_one(*a, deadline, stop, stopped);
        // Kept right away, before freeaddrinfo or another call can change errno. When all
        // addresses fail, the reason reported is that of the last one tried.
        if (fd < 0) err = errno;
    }
    ::freeaddrinfo(found);
    if (stopped) throw StreamError(StreamError::Kind::stopped, "interrotto");
    if (fd < 0) {
        throw StreamError(err == ETIMEDOUT ? StreamError::Kind::timed_out : StreamError::Kind::failed,
                          connection_reason(err));
    }
    // The stop check is moved here, after the last attempt that needed it, and from now on the
    // stream asks it.
    return std::make_unique<TcpStream>(fd, std::move(stop));
}

}  // namespace ulvex::services
