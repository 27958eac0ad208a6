// SPDX-License-Identifier: GPL-3.0-or-later
// The program flow: start-up and splash screen, main screen, split-job dialogue,
// job preparation and encoder run, splitting and delivery, missing-file recovery.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/run_error.hpp"
#include "services/channels.hpp"
#include "services/clock.hpp"
#include "services/commands.hpp"
#include "services/files.hpp"
#include "services/run_errors.hpp"

namespace ulvex::console {
class Screen;
class Keyboard;
class Tones;
class LineInput;
}  // namespace ulvex::console
namespace ulvex::services {
class JobFiles;
}  // namespace ulvex::services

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
    // The import file of the F6FBB BBS that the job's messages go into, as one
    // batch; empty: they go into the send folder.
    std::filesystem::path fbb_import{};
};

// The part of the encoder output that splitting reads: one line "/ex" ends a part.
inline constexpr const char* kPartEnd = "/ex";

// Cuts the encoder output open on `input` into part messages written on
// `output`: begin_part names and opens each part (and shows its progress line),
// part_done runs after every "/ex" (the one-second pause). Returns the number of
// parts begun.
int split_encoder_output(services::Channels& channels, int input, int output,
                         const std::function<void(int part)>& begin_part,
                         const std::function<void()>& part_done);

class Program {
public:
    explicit Program(Environment env);
    ~Program();

    // The whole run; returns the exit status (0 or 255).
    int run();

    // --- the stages, also used by tests --------------------------------------
    void build_texts();
    void read_operator_callsign();
    void splash_screen();
    // The main screen loop: returns when a file name has been accepted.
    void main_screen();
    void directory_listing();
    // The dialogue: true when the job is confirmed.
    bool dialogue();
    void prepare_job();
    void split_and_deliver();  // ends the program
    // Delivers the job's message files (names in the upload folder) into the
    // send folder, all or none, and checks that they are there. When that
    // fails, the messages moved are taken back, the operator is told in the
    // job's window and the program ends with status 1.
    void deliver_messages(const std::vector<std::string>& messages);
    // Decodes the job's part messages again and compares what they hold with
    // the file sent. When they do not give it back (the encoder's output was
    // damaged or cut short, or a part is missing), nothing is delivered: the
    // operator is told in the job's window, the job's messages are removed and
    // the program ends with status 1.
    void check_part_messages();
    void recovery();
    // Puts the job's message files into the BBS's import file as one batch
    // (the end of the job removes them); the Italian reason when that cannot be
    // done (nothing is delivered then).
    std::optional<Text> deliver_to_bbs(const std::vector<std::filesystem::path>& messages);

    // The 12-byte message name for the current date and time, distinct from
    // every name handed out before in this run and from the messages waiting
    // in the send folder.
    Text make_message_name();

    // --- values of the run -----------------------------------------------------
    Text version_text, title_line;
    Text callsign, file_name;
    Text message_type, recipient, route, size_text, description;
    float split_counter = 0;
    Text info_name;

    const services::ErrorTrap& trap() const { return trap_; }
    // The job's message files made so far (names in the upload folder).
    const std::vector<std::string>& job_messages() const { return messages_; }

private:
    void main_loop();
    Text encode_line() const;
    void finish(bool closing_prompt);
    void report(const RunError& e);
    void closing_prompt();
    Text start_dos_path_;
    bool message_exists(const Text& name) const;
    // The job's files: set up when the job starts, ended (its scratch files
    // removed, the operator's files put back) however the job ends.
    void begin_job();
    void end_job();
    // Creates a new file of the job in the upload folder on a channel;
    // returns its Linux name.
    std::string create_job_file(const Text& name, int channel);
    void check_encoder_run();
    // An encoder run that did not give the job's output for a file that is there.
    struct EncoderFailure {
        services::ProgramOutcome outcome;
        bool no_output;
    };
    void tell_encoder_failure(const EncoderFailure& failure);
    void tell(const Text& first, const Text& second);
    std::filesystem::path start_dir_;
    std::unique_ptr<services::JobFiles> job_;
    std::vector<std::string> messages_;

    Environment env_;
    services::ErrorTrap trap_;
    std::set<Text> names_used_;
};

}  // namespace ulvex::flow
