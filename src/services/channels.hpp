// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered channels on sequential text files, deleting files and the current
// directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dos_fs.hpp"
#include "platform/run_error.hpp"
#include "platform/separator.hpp"
#include "platform/toolkit/fd.hpp"

namespace ulvex::services {

class Channels {
public:
    explicit Channels(platform::DosFs& fs);
    ~Channels();
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    void open_input(const Text& name, int channel);
    void open_output(const Text& name, int channel);
    // Opens a new file for output: never an existing file or a link (error 70
    // when the name is taken).
    void create_output(const Text& name, int channel);
    // One item of a print statement to a channel, with its separator.
    void print_text(int channel, const Text& item, Separator sep);
    Text read_line(int channel);
    // The same into `line`, which keeps its room from one line to the next.
    void read_line(int channel, Text& line);
    Text read_field(int channel);
    bool end_of_data(int channel);
    void close(int channel);  // a closed channel is passed over
    void close_all();
    bool is_open(int channel) const;

    // Deletes every normal file matching the name (wildcards allowed).
    void delete_files(const Text& name);
    void change_directory(const Text& path);

private:
    struct Channel;
    struct Prepared {
        platform::DosFs::Resolved resolved;
        bool is_directory;  // the name is that of an existing folder
        bool read_only;     // an existing file without write permission
    };
    Prepared prepare_open(const Text& name, int channel, bool output);
    void install(int channel, platform::Fd fd, bool output, const platform::DosFs::Resolved& r);
    static bool same_file(Channel& ch, const struct stat& st);
    Channel& open_channel(int channel);   // 52 unless open
    Channel& input_channel(int channel);  // 52 unless open, 62 when open for output
    // Copies bytes into the channel's block, writing each full block out; the
    // column is kept unless `column_counts` is false (the caller sets it).
    void put(int channel, Channel& ch, const char* bytes, std::size_t n, bool column_counts = true);
    void flush(Channel& ch);
    void fail_channel(int channel);
    int peek(Channel& ch);
    int peek_refilled(Channel& ch);  // peek when the block is used up or the data ended

    platform::DosFs& fs_;
    std::array<std::unique_ptr<Channel>, 256> table_;
};

// The error number for what Linux reports (an errno value) when a file cannot
// be opened for input or output, and when writing to one fails.
ErrorNumber open_error_number(int err, bool output);
ErrorNumber write_error_number(int err);

}  // namespace ulvex::services
