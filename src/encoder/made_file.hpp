// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the encoder makes an output file (a part file, the joined file,
// the list file, a file taken out with -x, the messages of -q): written without
// a name where the file system can, else under a hidden temporary name of its
// own that a signal ending the program removes; listed by identity in the
// folder's list of what the encoder makes (made_list.hpp) before it has any
// name; flushed and given its own name only when whole.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/toolkit/fd.hpp"

namespace ulvex::encoder {

// The signals that end the program while it writes its files.
inline constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ, SIGXCPU};

// While a run writes its files: the handlers that remove the temporary name of
// the file being written when a signal ends the program, installed once for
// the run. A signal the caller chose to ignore stays ignored.
class EndingSignals {
public:
    EndingSignals();
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    struct sigaction before_[std::size(kEndingSignals)]{};
};

// A new output file of the run (an EndingSignals must be alive), gone when it
// is not given its name.
class MadeFile {
public:
    MadeFile() = default;
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    ~MadeFile();

    // Makes the file in `folder`, with the permissions the umask gives
    // (0666 less the umask); false with errno when it cannot.
    bool create(const std::filesystem::path& folder);
    int fd() const { return fd_.get(); }
    // Gives the whole file the name `name` in its folder, in place of an older
    // file of that name; false with errno when it cannot (nothing of the new
    // file is left then).
    bool place(const std::string& name);

private:
    bool give_temporary_name(const std::string& name);
    void set_temporary(std::string name);
    void forget();

    platform::Fd dir_;
    platform::Fd fd_;
    std::filesystem::path folder_;
    std::string temp_;  // the hidden name it has meanwhile, if any
};

// While the run lives it holds the list of what the encoder makes in `folder`
// (see made_list.hpp); `job_over` is set when that list was removed meanwhile.
platform::Fd hold_made_list_of(const std::filesystem::path& folder, bool& job_over);

// Writes `text` as the whole file `path` the one way above; false with errno.
bool write_made_file(const std::filesystem::path& path, std::string_view text);

}  // namespace ulvex::encoder
