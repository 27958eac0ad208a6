// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/new_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Until it is placed the file shows at most under its fallback name; placed,
// it stands under its name whole, as the file it was made as.
TEST(NewFile, ShowsUnderItsNameOnlyWhenWhole) {
    const testing_support::ScratchFolder scratch("new-file");
    const fs::path& dir = scratch.path();
    NewFile file;
    ASSERT_EQ(file.create(dir, ".mine-1"), 0);
    ASSERT_EQ(file.write_and_sync("all of it"), 0);
    const std::set<std::string> before_place = names_in(dir);
    EXPECT_TRUE(before_place.empty() || before_place == std::set<std::string>{".mine-1"});
    EXPECT_EQ(file.visible_name(), before_place.empty() ? "" : ".mine-1");

    ASSERT_EQ(file.place("whole.txt"), 0);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"whole.txt"});
    EXPECT_EQ(read_file(dir / "whole.txt"), "all of it");
    EXPECT_EQ(id_of(dir / "whole.txt"), file.id());
}

// A name that is taken stays as it was, and a file never placed leaves
// nothing behind.
TEST(NewFile, NeverTakesANameAndLeavesNothingWhenDropped) {
    const testing_support::ScratchFolder scratch("new-file");
    const fs::path& dir = scratch.path();
    write_file(dir / "theirs.txt", "theirs");
    fs::create_directory(dir / "folder");
    {
        NewFile file;
        ASSERT_EQ(file.create(dir, ".mine-1"), 0);
        ASSERT_EQ(file.write_and_sync("mine"), 0);
        EXPECT_EQ(file.place("theirs.txt"), EEXIST);
        EXPECT_EQ(file.place("folder"), EEXIST);
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"folder", "theirs.txt"}));
    EXPECT_EQ(read_file(dir / "theirs.txt"), "theirs");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A file made again drops the one before; a folder that is not there is told.
TEST(NewFile, MadeAgainDropsTheFirstAndAMissingFolderIsTold) {
    const testing_support::ScratchFolder scratch("new-file");
    const fs::path& dir = scratch.path();
    NewFile file;
    ASSERT_EQ(file.create(dir, ".mine-1"), 0);
    ASSERT_EQ(file.write_and_sync("first"), 0);
    ASSERT_EQ(file.create(dir, ".mine-2"), 0);
    ASSERT_EQ(file.write_and_sync("second"), 0);
    ASSERT_EQ(file.place("kept.txt"), 0);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(read_file(dir / "kept.txt"), "second");

    NewFile nowhere;
    EXPECT_EQ(nowhere.create(dir / "missing", ".mine-3"), ENOENT);
    EXPECT_EQ(nowhere.place("x.txt"), EBADF);
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

}  // namespace
}  // namespace ulvex::platform
