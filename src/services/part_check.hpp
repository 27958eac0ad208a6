// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a job's own part messages before they are delivered: decoded
// again, one after the other, they must give back exactly the file sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ulvex::services {

struct PartCheck {
    bool whole = false;     // the messages rebuild the file sent, byte for byte
    bool compared = false;  // with the file itself (not only by their own checks)
    std::string problem;    // what was wrong otherwise (in English, for logs and tests)
};

// Decodes the part messages (in the order they were made) as they are read,
// block by block, and compares the bytes they hold with those of the file
// sent, read from `sent_fd` (from its start, whatever its offset), by length
// and by a hash of both: neither is ever held whole in memory. Every part must
// be there, in order, with every check value holding, and the file must be
// read to its end: a file that cannot be read is never a match.
PartCheck check_parts(const std::vector<std::filesystem::path>& messages, int sent_fd);
// The same with the file sent opened by its name: a file that is not there is
// no match either.
PartCheck check_parts(const std::vector<std::filesystem::path>& messages, const std::filesystem::path& sent);

}  // namespace ulvex::services
