// SPDX-License-Identifier: GPL-3.0-or-later
// The program's screens: start-up and splash screen, main screen, the folder
// listing, the split-job dialogue and its summary, the job's window and the
// missing-file recovery. The job itself is the job library's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "job/delivery.hpp"
#include "job/message_names.hpp"
#include "job/pipeline.hpp"
#include "job/request.hpp"
#include "platform/run_error.hpp"
#include "services/channels.hpp"
#include "services/clock.hpp"
#include "services/command_runner.hpp"
#include "services/error_trap.hpp"
#include "services/files.hpp"

namespace ulvex::console {
class Screen;
class Keyboard;
class Tones;
class LineInput;
}  // namespace ulvex::console

namespace ulvex::flow {

// Everything the flow uses, set up by the program's entry (or by a test).
struct Environment {
    console::Screen& screen;
    console::Keyboard& keyboard;
    console::Tones& tones;
    console::LineInput& input;
    services::Channels& channels;
    services::Files& files;
    services::CommandRunner& commands;
    // Where the job's messages go.
    std::shared_ptr<job::Delivery> delivery;
    // One reading of the wall clock.
    std::function<services::ClockReading()> clock = [] { return services::read_clock(); };
    // Sleeps a little while a message name waits for the next second.
    std::function<void()> wait_next_name{};
    // Writes the report texts to the console at the cursor.
    std::function<void(const Text&)> write_console{};
    // Both standard input and standard output are the console.
    bool console_io = true;
    // The short pause before the closing prompt waits for its key.
    std::function<void()> closing_pause{};
};

class Program {
public:
    explicit Program(Environment env);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The whole run; returns the exit status (0, 1 or 255).
    int run();

    const services::ErrorTrap& trap() const { return trap_; }

    // After a run that ended on a report about the start directory (ulvex.cfg,
    // a folder that is not there): the line for standard error that names the
    // start directory and what is missing, once the screen is given back.
    const std::optional<std::string>& start_directory_note() const { return start_directory_note_; }

private:
    class JobWindow;

    void main_loop();
    void read_operator_callsign();
    void splash_screen();
    // The main screen loop: the file name accepted, exactly as typed.
    Text main_screen();
    void directory_listing();
    // The dialogue for the file: the request when the job is confirmed.
    std::optional<job::Request> dialogue(const Text& file_name);
    // Runs the job of the request in the job's window; returns when the
    // encoder failed (back to the main screen), ends the program otherwise.
    void run_job(job::Request request);
    void recovery();
    void report(const RunError& e);
    void closing_prompt();

    Environment env_;
    Text start_dos_path_;
    std::filesystem::path start_dir_;
    // What the start found of an interrupted job, shown under the splash screen.
    Text start_note_;
    Text callsign_;
    services::ErrorTrap trap_;
    job::MessageNames names_;
    std::unique_ptr<JobWindow> window_;
    std::unique_ptr<job::Pipeline> job_;
    std::optional<std::string> start_directory_note_;
};

}  // namespace ulvex::flow
