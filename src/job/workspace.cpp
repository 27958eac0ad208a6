// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/workspace.hpp"

#include <exception>

#include "platform/run_error.hpp"
#include "services/job_files.hpp"

namespace ulvex::job {

Workspace::Workspace(services::Files& files, services::Channels& channels,
                     const std::filesystem::path& start_dir, const Text& file_name)
    : files_(files),
      channels_(channels),
      work_(files.current_dir()),
      journal_(std::make_unique<services::JobFiles>(start_dir, work_, &files.dos())) {
    journal_->begin();
    // Nothing of the operator's under the job's scratch names, in any letter
    // case, nor any file ending in .upl but the file to send: they are set
    // aside until the job ends.
    std::string to_send;
    try {
        const auto r = files_.place(file_name);
        if (r.exists && r.linux_path.parent_path() == work_) to_send = r.linux_path.filename().string();
    } catch (const RunError&) {
        // not a name of this folder: nothing to keep apart
    }
    journal_->set_aside("FORMAT.DEF");
    journal_->set_aside("ENCODE.BAT");
    journal_->set_aside("UPLOAD.$$$");
    journal_->set_aside("*.UPL", to_send);
    if (!to_send.empty() && services::Files::wildcard_match("*.UPL", services::Files::dos_name(to_send))) {
        journal_->keep(to_send);
    }
}

Workspace::~Workspace() {
    try {
        finish();
    } catch (const RunError&) {
        // A channel that could not be written to the end: the file goes anyway.
    }
}

std::string Workspace::create(const Text& name, int channel) {
    std::string made = files_.linux_name(name);
    journal_->will_make(made);
    // Recorded as the job's before it has its name: a stop at any moment
    // leaves no file the next start does not know as the job's.
    channels_.create_output(name, channel, [&](const services::FileId& id) { journal_->made(made, id); });
    return made;
}

std::string Workspace::create_message(const Text& name, int channel) {
    std::string made = create(name, channel);
    messages_.push_back(made);
    return made;
}

void Workspace::finish() {
    if (!journal_) return;
    std::unique_ptr<services::JobFiles> ending = std::move(journal_);
    // The job's channels are closed before its files go (passed over when closed).
    std::exception_ptr failed;
    for (const int ch :
         {channel::batch, channel::part, channel::check, channel::count, channel::format, channel::info}) {
        try {
            channels_.close(ch);
        } catch (const RunError&) {
            if (!failed) failed = std::current_exception();
        }
    }
    ending->end();
    ending.reset();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace ulvex::job
