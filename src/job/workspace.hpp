// SPDX-License-Identifier: GPL-3.0-or-later
// What a running job has made, owned in one place: its journal (the start
// directory's record of the job), the files it made in upload/, the operator's
// files it set aside, its message files and its channels. However the job
// ends, finish() or the destructor leaves upload/ as the operator had it
// (the messages delivered stay where they went).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "services/channels.hpp"
#include "services/files.hpp"

namespace ulvex::services {
class JobFiles;
}

namespace ulvex::job {

// The channels of a job.
namespace channel {
inline constexpr int batch = 1;           // encode.bat, written
inline constexpr int encoder_output = 1;  // upload.$$$, read (once the batch is closed)
inline constexpr int part = 2;            // the part message being written
inline constexpr int check = 3;           // a file of the job read for the checks before the split
inline constexpr int format = 4;          // format.def, 7PLUS's template
inline constexpr int count = 5;           // upload.$$$, read once to count its parts
inline constexpr int info = 6;            // the INFO message
}  // namespace channel

class Workspace {
public:
    // Begins the job in the current directory (upload/) of `files`: starts the
    // journal in `start_dir` and sets aside every file of the operator's under
    // the job's own names (and every *.upl but the file to send).
    Workspace(services::Files& files, services::Channels& channels, const std::filesystem::path& start_dir,
              const Text& file_name);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Creates a new file of the job on a channel (never an existing one);
    // returns its Linux name in the work folder.
    std::string create(const Text& name, int channel);
    // The same for a message file, which joins the job's messages.
    std::string create_message(const Text& name, int channel);

    // The job's message files, in the order they were made (the INFO message
    // first): Linux names in the work folder.
    const std::vector<std::string>& messages() const { return messages_; }
    std::filesystem::path folder() const { return work_; }

    // The journal, for the steps that record what they do (the encoder run,
    // the delivery).
    services::JobFiles& journal() { return *journal_; }

    // Ends the job: the job's channels closed, the files it made removed (not
    // the delivered messages), the operator's files put back, the journal
    // removed. Once; later calls do nothing.
    void finish();

private:
    services::Files& files_;
    services::Channels& channels_;
    std::filesystem::path work_;
    std::unique_ptr<services::JobFiles> journal_;
    std::vector<std::string> messages_;
};

}  // namespace ulvex::job
