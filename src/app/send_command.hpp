// SPDX-License-Identifier: GPL-3.0-or-later
// `ulvex send`: the job from a command line, without a screen, tones or a
// terminal, for scripts, cron and a BBS's own events. The same request as the
// dialogue's (its defaults, upper-casing and checks), the same job, the same
// files; progress on standard error, one line per delivered message on
// standard output.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ulvex::app {

struct SendSetting {
    std::filesystem::path start;    // the start directory (the current one)
    std::filesystem::path encoder;  // the bundled encoder, ulvex-7plus
    // The process environment (drives, ULVEX_DELIVER, TMPDIR).
    std::function<const char*(const char*)> getenv;
    int out = 1, err = 2;  // standard output and standard error
    bool err_is_terminal = false;
};

// The usage of `ulvex send`, in Italian.
extern const char* const kSendUsage;

// Runs `ulvex send` with the arguments after "send". The exit status: 0 when
// the job is delivered (or, with --dry-run, would be), 1 when it is not, 2 for
// a wrong command line.
int send_main(const std::vector<std::string>& args, const SendSetting& setting);

}  // namespace ulvex::app
