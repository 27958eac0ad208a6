// SPDX-License-Identifier: GPL-3.0-or-later
// The job, step by step: the INFO message's name, entering upload/, 7PLUS's
// template format.def, the INFO message, encode.bat and the encoder run, the
// split of its output into one message per part, the check that the parts
// give the file back, and the delivery of every message or none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/delivery.hpp"
#include "job/message_names.hpp"
#include "job/progress.hpp"
#include "job/request.hpp"
#include "job/workspace.hpp"
#include "platform/text.hpp"
#include "services/channels.hpp"
#include "services/clock.hpp"
#include "services/command_runner.hpp"
#include "services/files.hpp"
#include "services/sent_file.hpp"

namespace ulvex::job {

// The services a job runs on.
struct Tools {
    services::Channels& channels;
    services::Files& files;
    services::CommandRunner& commands;
    // One reading of the wall clock.
    std::function<services::ClockReading()> clock;
    // The start directory, as a Linux path and in DOS form (C:\WINPACK).
    std::filesystem::path start_dir;
    Text start_dos_path;
};

// The part of the encoder output that splitting reads: one line "/ex" ends a part.
inline constexpr const char* kPartEnd = "/ex";

// Cuts the encoder output open on `input` into part messages written on
// `output`: begin_part names and opens each part, part_done runs after every
// "/ex". Returns the number of parts begun.
int split_encoder_output(services::Channels& channels, int input, int output,
                         const std::function<void(int part)>& begin_part,
                         const std::function<void()>& part_done);

// The encoder's command line for a request; `file`: the name that leads to
// the file to send (the request's own when empty).
Text encode_line(const Request& request, const Text& file = {});

class Pipeline {
public:
    enum class Result {
        delivered,       // every message is where the delivery put it
        encoder_failed,  // the encoder failed on a file that is there (told)
        not_delivered,   // the parts did not give the file back, or the delivery failed (told)
    };

    // Runs in the start directory; names, delivery and progress outlive it.
    Pipeline(Tools tools, MessageNames& names, Request request, Delivery& delivery, Progress& progress);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The job's steps, once. A run-time error of a step is raised as it
    // comes (a file that is not there: file_not_found, once the encoder has
    // run); the job's files stay until finish() or the destructor.
    Result run();

    // Ends the job: upload/ as the operator had it (see Workspace::finish).
    void finish();

    const Request& request() const { return request_; }
    // What the delivery put in place, one per message (after delivered).
    const std::vector<Delivered>& delivered() const { return delivered_; }
    // The job's message files made so far (names in the upload folder).
    std::vector<std::string> messages() const;

private:
    void at(ErrorSite site);
    void begin_workspace();
    Result hand_over();
    void write_template();
    void write_info_message();
    bool take_file();
    bool reach_target();
    Text encoder_file() const;
    bool run_encoder();
    bool parts_fit();
    void split();
    bool parts_whole();
    bool deliver();
    // The same job for 7PLUS texts sent as they are (Request::Sending::text
    // and ::correction): no INFO message, one message per text.
    Result run_texts();
    bool text_is_sound();
    bool make_correction(std::vector<std::string>& made);
    bool write_text_messages(const std::vector<std::string>& texts);

    Tools tools_;
    MessageNames& names_;
    Request request_;
    Delivery& delivery_;
    Progress& progress_;
    Text info_name_;
    std::unique_ptr<Workspace> workspace_;
    // The file to send, held open from the start of the job.
    services::SentFile sent_;
    std::vector<Delivered> delivered_;
};

}  // namespace ulvex::job
