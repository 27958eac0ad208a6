// The check of a job's own part messages before they are delivered: decoded
// again, one after the other, they must give back exactly the file sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ulvex::services {

struct PartCheck {
    bool whole = false;   // the messages rebuild the file sent, byte for byte
    std::string problem;  // what was wrong otherwise (in English, for logs and tests)
};

// Decodes the part messages (in the order they were made) as they are read,
// block by block, and compares the bytes they hold with the file `sent`,
// by length and by a hash of both: neither is ever held whole in memory.
PartCheck check_parts(const std::vector<std::filesystem::path>& messages, const std::filesystem::path& sent);

}  // namespace ulvex::services
