// SPDX-License-Identifier: GPL-3.0-or-later
// Why a job was not carried out, in the operator's words: each failure told
// with its own cause (what failed, then what to do), never a cause that does
// not apply.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/program_outcome.hpp"
#include "platform/text.hpp"
#include "services/cut_lines.hpp"
#include "services/sent_file.hpp"

namespace ulvex::services {

// The lines of the job's window: what failed first, what to do last.
struct FailureText {
    Text what;
    Text advice;
};

// The job's own scratch names in the upload folder: a file to send under one
// of them (in any letter case) would meet the job's own file there.
bool is_scratch_name(const Text& dos_name);

// A file to send that the job cannot use, as it was found when the job began:
// under a scratch name, not to be read, a link that leads out of its folder,
// or not an ordinary file. Nothing for a
// file that can be sent, or one that is not there (the missing-file recovery
// tells that one).
std::optional<FailureText> unusable_file(const Text& name, const SentFile& file, bool scratch_name);

// The file to send changed while the job read it (content), or its name no
// longer leads to it (name).
FailureText changed_file(const Text& name, SentFile::Change change);

// An encoder run that failed for a file that is there: how it ended, and the
// cause when it is known. `size`: the file's size when the job began.
FailureText encoder_failure(const Text& name, const platform::ProgramOutcome& outcome, std::uint64_t size);

// The lines of the window for parts that a BBS would cut short: each line by
// its part and its line, with what put it there and what to do about it.
std::vector<Text> cut_line_problems(const std::vector<CutLine>& lines, int parts);

}  // namespace ulvex::services
