// SPDX-License-Identifier: GPL-3.0-or-later
// The files this program makes, known by their identity (device and inode)
// from the moment they are made: looked at, renamed and removed through the
// folder that holds them, never through a link; a new file that nobody sees
// under any name until it is whole. The identities, the rename that never
// replaces and the new file are the toolkit's; the services use them under
// their own names.
#pragma once

#include <filesystem>
#include <string>

#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/file_id.hpp"
#include "platform/toolkit/new_file.hpp"
#include "platform/toolkit/rename.hpp"

namespace ulvex::services {

using platform::FileId;
using platform::id_at;
using platform::id_of;
using platform::id_of_fd;
using platform::NewFile;
using platform::remove_if_same;
using platform::rename_at_no_replace;

// Opens a folder for the calls above (0 or more components below `dir`, each
// a plain name: no link followed, no "..", no "."); -1 when it cannot.
int open_folder_at(int dir, const std::string& relative);

// Flushes a folder's names to disk (the folder given by path); errno or 0.
int sync_folder(const std::filesystem::path& folder);

}  // namespace ulvex::services
