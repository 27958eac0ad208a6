// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/rename.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

// A free name is taken; a name held by a file, a folder or a link (even one
// that leads nowhere) is refused and both sides stay as they were.
TEST(Rename, NeverReplacesWhatIsThere) {
    const testing_support::ScratchFolder scratch("rename");
    const fs::path& dir = scratch.path();
    write_file(dir / "a", "mine");
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "b"), "mine");

    write_file(dir / "taken", "theirs");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"taken", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rename_no_replace(dir / "b", dir / name), EEXIST);
        EXPECT_EQ(read_file(dir / "b"), "mine");
    }
    EXPECT_EQ(read_file(dir / "taken"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(rename_no_replace(dir / "gone", dir / "c"), ENOENT);
}

}  // namespace
}  // namespace ulvex::platform
