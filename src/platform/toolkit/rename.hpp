// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming without ever replacing what already stands under the new name.
#pragma once

#include <filesystem>
#include <string>

namespace ulvex::platform {

// Gives `from` of the folder `from_dir` the name `to` in the folder `to_dir`
// unless something (a file, a folder, a link) is there already; AT_FDCWD
// for either folder takes its name as a path. 0 when renamed, else the errno
// (EEXIST when `to` is taken).
int rename_at_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) noexcept;

// The same for two paths.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

}  // namespace ulvex::platform
