// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming without ever replacing what already stands under the new name.
#pragma once

#include <filesystem>

namespace ulvex::platform {

// Gives `from` the name `to` unless something (a file, a folder, a link) is
// there already. 0 when renamed, else the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

}  // namespace ulvex::platform
