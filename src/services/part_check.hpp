// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a job's own part messages before they are delivered: decoded
// again, one after the other, they must give back exactly the file sent.
#pragma once

#include <filesystem>
#include <vector>

namespace ulvex::services {

// Whether the part messages (in the order they were made) rebuild the file
// sent byte for byte. They are decoded as they are read, block by block, and
// the bytes they hold are compared with those of the file sent, read from
// `sent_fd` (from its start, whatever its offset), by length and by a hash of
// both: neither is ever held whole in memory. Every part must be there, in
// order, with every check value holding, and the file must be read to its
// end: a message or a file that cannot be read is never a match.
bool check_parts(const std::vector<std::filesystem::path>& messages, int sent_fd);

}  // namespace ulvex::services
