// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/channels.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

constexpr std::size_t kBufferSize = 512;
constexpr std::size_t kMaxText = 32767;

// Bytes that reading a line must look at one by one: 0x00 (dropped), line feed,
// carriage return and 0x1A (the end of the data).
constexpr auto kLineByte = [] {
    std::array<bool, 256> t{};
    t[0x00] = t[0x0A] = t[0x0D] = t[0x1A] = true;
    return t;
}();

// The first byte of [p, end) that reading a line must look at, or end; sixteen
// bytes at a time where the processor compares them so: every byte up to 0x1A
// is a candidate (one comparison), and the few candidates are looked up.
[[gnu::always_inline]] inline const unsigned char* next_line_byte(const unsigned char* p,
                                                                  const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i last = _mm_set1_epi8(0x1A);
    while (end - p >= 16) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the unaligned load takes a vector
        // pointer.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, last), v)));
        while (mask != 0) {
            const int at = std::countr_zero(mask);
            if (kLineByte[p[at]]) return p + at;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    while (p < end && !kLineByte[*p]) ++p;
    return p;
}

}  // namespace

ErrorNumber open_error_number(int err, bool output) {
    switch (err) {
        case ENOENT:
            return output ? ErrorNumber::path_not_found : ErrorNumber::file_not_found;
        case ENOTDIR:
            return ErrorNumber::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ErrorNumber::path_file_access_error;
        case EROFS:  // a write-protected medium
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:  // a lock held by someone else
            return ErrorNumber::permission_denied;
        case EMFILE:
        case ENFILE:
            return ErrorNumber::too_many_files;
        case ENAMETOOLONG:
            return ErrorNumber::bad_file_name;
        case ENXIO:
        case ENODEV:
            return ErrorNumber::device_unavailable;
        default:  // for output, ENOSPC and EDQUOT among them: no room for a new entry
            return output ? ErrorNumber::too_many_files : ErrorNumber::file_not_found;
    }
}

ErrorNumber write_error_number(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ErrorNumber::disk_full;
        case EROFS:
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:
            return ErrorNumber::permission_denied;
        case EIO:
            return ErrorNumber::device_fault;  // write fault
        default:
            return ErrorNumber::path_file_access_error;
    }
}

namespace {

// A file without any write permission is what DOS calls read-only.
bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

}  // namespace

struct Channels::Channel {
    bool output = false;
    platform::Fd fd;
    std::filesystem::path linux_path;
    Text dos_path;
    // The file's identity, taken when first needed: opening another name
    // while this channel is open asks whether both are the same file.
    bool identified = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool end_of_data = false;  // input: the end of the data has been met
    unsigned column = 0;       // output: bytes of 0x20 and above since the last CR, mod 256
    unsigned char buf[kBufferSize];
    std::size_t pos = 0;  // input: next byte in buf
    std::size_t len = 0;  // input: bytes in buf; output: bytes waiting to be written
};

// Whether the channel's file is the file `st` describes.
bool Channels::same_file(Channel& ch, const struct stat& st) {
    if (!ch.identified) {
        struct stat own {};
        if (::fstat(ch.fd.get(), &own) == 0) {
            ch.dev = own.st_dev;
            ch.ino = own.st_ino;
        }
        ch.identified = true;
    }
    return ch.dev == st.st_dev && ch.ino == st.st_ino;
}

Channels::Channels(platform::DosFs& fs) : fs_(fs) {}

Channels::~Channels() {
    for (auto& ch : table_) {
        if (!ch) continue;
        if (ch->output) {
            try {
                flush(*ch);
            } catch (const RunError&) {
            }
        }
        ch.reset();
    }
}

bool Channels::is_open(int channel) const {
    return channel >= 1 && channel <= 255 && table_[static_cast<std::size_t>(channel)] != nullptr;
}

Channels::Channel& Channels::open_channel(int channel) {
    if (!is_open(channel)) raise_error(ErrorNumber::bad_file_name_or_number);
    return *table_[static_cast<std::size_t>(channel)];
}

// Checks shared by both directions of opening.
Channels::Prepared Channels::prepare_open(const Text& name, int channel, bool output) {
    if (channel < 1 || channel > 255) raise_error(ErrorNumber::bad_file_name_or_number);
    if (table_[static_cast<std::size_t>(channel)]) raise_error(ErrorNumber::file_already_open);
    Text trimmed = name;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (trimmed.empty()) raise_error(ErrorNumber::bad_file_name_or_number);
    Prepared p{fs_.resolve(name), false, false};

    struct stat st {};
    bool found = p.resolved.exists && ::stat(p.resolved.linux_path.c_str(), &st) == 0;
    for (const auto& ch : table_) {
        if (!ch) continue;
        bool same = ch->linux_path == p.resolved.linux_path || (found && same_file(*ch, st));
        if (same && (output || ch->output)) raise_error(ErrorNumber::file_already_open);
    }
    p.is_directory = found && S_ISDIR(st.st_mode);
    p.read_only = found && read_only(st);
    return p;
}

namespace {

// Opens a channel's file without waiting (a FIFO would wait for its other end,
// a device for its line). Read only from a regular file; written to a regular
// file or a device (a FIFO is refused), anything else refused as a folder is.
platform::Fd open_channel_file(const std::string& path, int flags, bool output) {
    platform::Fd fd(platform::retry_on_eintr(
        [&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); }));
    // ENXIO: a FIFO that no one reads, or a device without its unit.
    if (!fd)
        raise_error(errno == ENXIO ? ErrorNumber::path_file_access_error : open_error_number(errno, output));
    struct stat st {};
    const bool fits = ::fstat(fd.get(), &st) == 0 &&
                      (S_ISREG(st.st_mode) || (output && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))));
    if (!fits) raise_error(ErrorNumber::path_file_access_error);
    // Reading and writing then wait as usual. A regular file never waits
    // (the flag means nothing to it), so only a device needs the change.
    if (!S_ISREG(st.st_mode)) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void Channels::install(int channel, platform::Fd fd, bool output, const platform::DosFs::Resolved& r) {
    auto ch = std::make_unique<Channel>();
    ch->output = output;
    ch->fd = std::move(fd);
    ch->linux_path = r.linux_path;
    ch->dos_path = r.dos_path;
    table_[static_cast<std::size_t>(channel)] = std::move(ch);
}

void Channels::open_input(const Text& name, int channel) {
    Prepared p = prepare_open(name, channel, false);
    const auto& r = p.resolved;
    if (!r.exists) raise_error(ErrorNumber::file_not_found);
    if (p.is_directory) raise_error(ErrorNumber::path_file_access_error);
    install(channel, open_channel_file(r.linux_path, O_RDONLY, false), false, r);
}

void Channels::open_output(const Text& name, int channel) {
    Prepared p = prepare_open(name, channel, true);
    const auto& r = p.resolved;
    if (p.is_directory || p.read_only) raise_error(ErrorNumber::path_file_access_error);
    install(channel, open_channel_file(r.linux_path, O_WRONLY | O_CREAT | O_TRUNC, true), true, r);
}

void Channels::create_output(const Text& name, int channel) {
    Prepared p = prepare_open(name, channel, true);
    const auto& r = p.resolved;
    if (p.is_directory) raise_error(ErrorNumber::path_file_access_error);
    // Whatever else has the name (a file, a link, a link to nothing) makes
    // the exclusive create fail.
    if (r.exists) raise_error(ErrorNumber::permission_denied);
    platform::Fd fd(platform::retry_on_eintr([&] {
        return ::open(r.linux_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!fd) raise_error(errno == EEXIST ? ErrorNumber::permission_denied : open_error_number(errno, true));
    install(channel, std::move(fd), true, r);
}

// Writes the waiting bytes out. On failure the channel is closed and the error
// raised.
void Channels::flush(Channel& ch) {
    const int err =
        platform::write_fully(ch.fd.get(), std::string_view(reinterpret_cast<const char*>(ch.buf), ch.len));
    ch.len = 0;
    if (err != 0) raise_error(write_error_number(err));
}

void Channels::fail_channel(int channel) {
    auto& ch = table_[static_cast<std::size_t>(channel)];
    if (!ch) return;
    ch.reset();
}

void Channels::put(int channel, Channel& ch, const char* bytes, std::size_t n, bool column_counts) {
    while (n > 0) {
        const std::size_t k = std::min(n, kBufferSize - ch.len);
        std::memcpy(ch.buf + ch.len, bytes, k);
        if (column_counts) {
            // The channel column: bytes of 0x20 and above since the last carriage
            // return in this piece, or added to the old count when there is none.
            const unsigned char* piece = ch.buf + ch.len;
            const void* cr = ::memrchr(piece, 0x0D, k);
            const std::size_t from =
                cr != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - piece) + 1
                              : 0;
            unsigned visible = 0;
            for (std::size_t i = from; i < k; ++i) visible += piece[i] >= 0x20 ? 1u : 0u;
            ch.column = ((cr != nullptr ? 0 : ch.column) + visible) & 0xFF;
        }
        ch.len += k;
        bytes += k;
        n -= k;
        if (ch.len == kBufferSize) {
            try {
                flush(ch);
            } catch (const RunError&) {
                fail_channel(channel);
                throw;
            }
        }
    }
}

void Channels::print_text(int channel, const Text& item, Separator sep) {
    Channel& ch = open_channel(channel);
    if (!ch.output) raise_error(ErrorNumber::bad_file_mode);
    // A line's end sets the column to 0 whatever came before it on the line:
    // the item's bytes need no count then.
    if (sep == Separator::end_line && item.size() + 2 < kBufferSize - ch.len) {
        // The line and its end fit in the block without filling it.
        std::memcpy(ch.buf + ch.len, item.data(), item.size());
        ch.len += item.size();
        ch.buf[ch.len++] = 0x0D;
        ch.buf[ch.len++] = 0x0A;
        ch.column = 0;
        return;
    }
    put(channel, ch, item.data(), item.size(), sep != Separator::end_line);
    switch (sep) {
        case Separator::none:
            break;
        case Separator::next_zone: {
            const char spaces[14] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            put(channel, ch, spaces, 14 - ch.column % 14);
            break;
        }
        case Separator::end_line:
            put(channel, ch, "\r\n", 2, false);
            ch.column = 0;
            break;
    }
}

// The next byte of the data without taking it; -1 at the end of the data (the
// physical end of the file or a byte 0x1A).
inline int Channels::peek(Channel& ch) {
    if (!ch.end_of_data && ch.pos < ch.len && ch.buf[ch.pos] != 0x1A) return ch.buf[ch.pos];
    return peek_refilled(ch);
}

int Channels::peek_refilled(Channel& ch) {
    if (ch.end_of_data) return -1;
    if (ch.pos == ch.len) {
        const ssize_t n = platform::read_some(ch.fd.get(), ch.buf, kBufferSize);
        if (n < 0) raise_error(ErrorNumber::device_io_error);
        if (n == 0) {
            ch.end_of_data = true;
            return -1;
        }
        ch.pos = 0;
        ch.len = static_cast<std::size_t>(n);
    }
    unsigned char b = ch.buf[ch.pos];
    if (b == 0x1A) {
        ch.end_of_data = true;
        return -1;
    }
    return b;
}

Channels::Channel& Channels::input_channel(int channel) {
    Channel& ch = open_channel(channel);
    if (ch.output) raise_error(ErrorNumber::input_past_end);
    return ch;
}

namespace {
void append(Text& s, int c) {
    if (s.size() >= kMaxText) raise_error(ErrorNumber::out_of_string_space);
    s += static_cast<char>(c);
}
}  // namespace

Text Channels::read_line(int channel) {
    Text line;
    read_line(channel, line);
    return line;
}

void Channels::read_line(int channel, Text& line) {
    Channel& ch = input_channel(channel);
    if (peek(ch) < 0) raise_error(ErrorNumber::input_past_end);
    {
        // The usual line: ordinary bytes and its CR (with the LF after it, when
        // the block holds the byte after the CR) inside the block.
        const unsigned char* start = ch.buf + ch.pos;
        const unsigned char* end = ch.buf + ch.len;
        const unsigned char* stop = next_line_byte(start, end);
        if (end - stop >= 2 && *stop == 0x0D) {
            line.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start));
            ch.pos = static_cast<std::size_t>(stop - ch.buf) + (stop[1] == 0x0A ? 2 : 1);
            return;
        }
    }
    line.clear();
    bool after_lone_lf = false;  // the previous byte was a line feed kept as data
    for (;;) {
        // The ordinary bytes up to the next one that needs a look of its own,
        // taken from the buffer at once.
        const unsigned char* start = ch.buf + ch.pos;
        const unsigned char* end = ch.buf + ch.len;
        const unsigned char* stop = next_line_byte(start, end);
        if (stop > start) {
            const auto run = static_cast<std::size_t>(stop - start);
            if (line.size() + run > kMaxText) {
                ch.pos += kMaxText - line.size() + 1;
                raise_error(ErrorNumber::out_of_string_space);
            }
            line.append(reinterpret_cast<const char*>(start), run);
            ch.pos += run;
            after_lone_lf = false;
        }
        int c = peek(ch);
        if (c < 0) break;
        ++ch.pos;
        if (c == 0x00) {
            after_lone_lf = false;
            continue;
        }
        if (c == 0x0D) {
            if (after_lone_lf) {
                append(line, c);
                after_lone_lf = false;
                continue;
            }
            if (peek(ch) == 0x0A) ++ch.pos;
            break;
        }
        after_lone_lf = c == 0x0A;
        append(line, c);
    }
}

Text Channels::read_field(int channel) {
    Channel& ch = input_channel(channel);
    int c;
    while ((c = peek(ch)) == ' ' || c == 0x00) ++ch.pos;
    if (c < 0) raise_error(ErrorNumber::input_past_end);

    Text field;
    if (c == '"') {
        ++ch.pos;
        while ((c = peek(ch)) >= 0) {
            ++ch.pos;
            if (c == '"') break;
            if (c != 0x00) append(field, c);
        }
        while ((c = peek(ch)) == ' ' || c == 0x00) ++ch.pos;
        if (c == ',') {
            ++ch.pos;
        } else if (c == 0x0D) {
            ++ch.pos;
            if (peek(ch) == 0x0A) ++ch.pos;
        }
    } else {
        while ((c = peek(ch)) >= 0) {
            ++ch.pos;
            if (c == ',') break;
            if (c == 0x0D) {
                if (peek(ch) == 0x0A) ++ch.pos;
                break;
            }
            if (c == 0x0A) {
                // A line feed alone does not end the field: it goes, with the
                // line feeds after it and one carriage return after those.
                while (peek(ch) == 0x0A) ++ch.pos;
                if (peek(ch) == 0x0D) ++ch.pos;
                continue;
            }
            if (c != 0x00) append(field, c);
        }
        while (!field.empty() && field.back() == ' ') field.pop_back();
        std::size_t start = field.find_first_not_of(" \t\n");
        field.erase(0, start == Text::npos ? field.size() : start);
    }
    return field;
}

bool Channels::end_of_data(int channel) {
    Channel& ch = open_channel(channel);
    if (ch.output) raise_error(ErrorNumber::bad_file_mode);
    return peek(ch) < 0;
}

void Channels::close(int channel) {
    if (channel < 1 || channel > 255) raise_error(ErrorNumber::bad_file_name_or_number);
    auto& slot = table_[static_cast<std::size_t>(channel)];
    if (!slot) return;
    std::unique_ptr<Channel> ch = std::move(slot);
    ErrorNumber number = ErrorNumber::none;
    if (ch->output) {
        try {
            flush(*ch);
        } catch (const RunError& e) {
            number = e.number();
        }
    }
    if (const int closed = ch->fd.close();
        closed != 0 && number == ErrorNumber::none && ch->output && closed != EINTR)
        number = write_error_number(closed);
    if (number != ErrorNumber::none) raise_error(number);
}

void Channels::close_all() {
    ErrorNumber first = ErrorNumber::none;
    for (int n = 1; n <= 255; ++n) {
        try {
            close(n);
        } catch (const RunError& e) {
            if (first == ErrorNumber::none) first = e.number();
        }
    }
    if (first != ErrorNumber::none) raise_error(first);
}

void Channels::delete_files(const Text& name) {
    std::vector<platform::DosFs::Match> found;
    try {
        found = fs_.match(name);
    } catch (const RunError& e) {
        // A folder on the way that is not there simply holds no matching file.
        if (e.number() == ErrorNumber::path_not_found) raise_error(ErrorNumber::file_not_found);
        throw;
    }
    if (found.empty()) raise_error(ErrorNumber::file_not_found);

    for (const auto& m : found) {
        struct stat st {};
        if (::stat(m.linux_path.c_str(), &st) != 0) continue;
        for (const auto& ch : table_) {
            if (ch && (ch->linux_path == m.linux_path || same_file(*ch, st)))
                raise_error(ErrorNumber::file_already_open);
        }
        if (read_only(st)) raise_error(ErrorNumber::path_file_access_error);
    }
    for (const auto& m : found) {
        if (::unlink(m.linux_path.c_str()) == 0 || errno == ENOENT) continue;
        switch (errno) {
            case EACCES:
            case EPERM:
                raise_error(ErrorNumber::path_file_access_error);
            case EROFS:
            case EBUSY:
                raise_error(ErrorNumber::permission_denied);
            default:
                raise_error(ErrorNumber::file_not_found);
        }
    }
}

void Channels::change_directory(const Text& path) { fs_.change_directory(path); }

}  // namespace ulvex::services
