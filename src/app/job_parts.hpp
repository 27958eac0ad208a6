// SPDX-License-Identifier: GPL-3.0-or-later
// The services a job runs on without a screen: the DOS names over a start
// directory, the channels, and the command interpreter with the encoder,
// whose console output is kept aside (a job's commands show nothing the
// operator needs: the encoder's own messages go to the null device). For
// `ulvex send` and for the tests of the job.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "job/pipeline.hpp"
#include "platform/dos_fs.hpp"
#include "platform/interpreter/interpreter.hpp"
#include "services/channels.hpp"
#include "services/command_runner.hpp"
#include "services/files.hpp"

namespace ulvex::app {

class JobParts {
public:
    // start: the start directory; encoder: the bundled encoder; getenv: the
    // drive settings (the process environment when empty).
    JobParts(const std::filesystem::path& start, std::filesystem::path encoder,
             std::function<const char*(const char*)> getenv = {});
    JobParts(const JobParts&) = delete;
    JobParts& operator=(const JobParts&) = delete;

    // The job's tools over these parts, with this clock.
    job::Tools tools(std::function<services::ClockReading()> clock);

    // What the job's commands wrote on their console.
    const std::string& console_output() const { return console_.written; }

private:
    struct QuietConsole : platform::interpreter::ConsoleIo {
        std::string written;
        void write(std::string_view bytes) override { written.append(bytes); }
        int read_key() override { return 13; }
    };

public:
    platform::DosFs dos;
    services::Channels channels;
    services::Files files;

private:
    QuietConsole console_;
    platform::interpreter::Interpreter interpreter_;

public:
    services::CommandRunner commands;
};

}  // namespace ulvex::app
