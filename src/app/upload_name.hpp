// SPDX-License-Identifier: GPL-3.0-or-later
// The file to send as a user types it on a command line: a bare name of a file
// in upload/, or a path (relative to the start directory, or absolute) to a
// file inside upload/.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace ulvex::app {

// What a path to the file to send comes to.
struct UploadName {
    std::string name;  // the bare name of the file in upload/, as typed
};
struct OutsideUpload {
    std::filesystem::path upload;  // where upload/ is on disk
};

// The name in upload/ that `given` (UTF-8, as on the command line) leads to:
// `given` itself when it holds no `/`; the last part of a path whose folder is
// the start directory's upload/ (by what the folder is, through links, not by
// how it is spelt); otherwise OutsideUpload, naming upload/.
std::variant<UploadName, OutsideUpload> upload_name(const std::string& given,
                                                    const std::filesystem::path& start);

// The start directory's upload folder on disk: `upload`, or the first entry of
// another letter case that is a folder, or `upload` when there is none.
std::filesystem::path upload_folder(const std::filesystem::path& start);

}  // namespace ulvex::app
