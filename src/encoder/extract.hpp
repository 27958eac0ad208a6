// SPDX-License-Identifier: GPL-3.0-or-later
// -x: the 7PLUS parts, error reports and correction files in a log or mail
// file, each taken out into a file of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "encoder/encoder.hpp"

namespace ulvex::encoder {

// Takes out of `dump` (found from `folder` without regard to letter case) every
// part (NAME.p01 ..., NAME.7pl), error report (NAME.err, or .e01 ... when that
// name is taken) and correction file (NAME.cor, .c01 ...) into `folder`, with LF
// line ends; with a filter, only those whose file name holds it (letter case
// aside). Returns 0, also when nothing was found, or kExitNoFile for a dump
// that cannot be read, kExitWriteError when a file cannot be written.
int extract(const std::string& dump, const std::optional<std::string>& filter, Messages& out,
            const std::filesystem::path& folder);

}  // namespace ulvex::encoder
