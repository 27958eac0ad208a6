// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/file_id.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/toolkit/fd.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

// A file is the same file by path, by name in its folder and by descriptor;
// a link is itself, not what it leads to; a folder is no file.
TEST(FileId, OneFileOneIdentityNeverThroughALink) {
    const testing_support::ScratchFolder scratch("file-id");
    const fs::path& dir = scratch.path();
    write_file(dir / "a", "a");
    fs::create_symlink(dir / "a", dir / "link");
    fs::create_directory(dir / "folder");
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd file(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));

    const auto a = id_of(dir / "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(id_at(folder.get(), "a"), a);
    EXPECT_EQ(id_of_fd(file.get()), a);
    ASSERT_TRUE(id_of(dir / "link"));
    EXPECT_NE(id_of(dir / "link"), a);
    EXPECT_EQ(id_of(dir / "folder"), std::nullopt);
    EXPECT_EQ(id_of(dir / "missing"), std::nullopt);
    for (const char* bad : {"", ".", "..", "folder/../a"})
        EXPECT_EQ(id_at(folder.get(), bad), std::nullopt) << bad;
}

// Only the file itself is removed: not another file put under its name, not
// a link to it.
TEST(FileId, RemovesOnlyTheSameFile) {
    const testing_support::ScratchFolder scratch("file-id");
    const fs::path& dir = scratch.path();
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    write_file(dir / "mine", "mine");
    const auto mine = id_of(dir / "mine");
    ASSERT_TRUE(mine);

    fs::rename(dir / "mine", dir / "moved");
    write_file(dir / "mine", "theirs");
    fs::create_symlink(dir / "moved", dir / "link");
    EXPECT_FALSE(remove_if_same(dir / "mine", *mine));
    EXPECT_FALSE(remove_if_same(folder.get(), "mine", *mine));
    EXPECT_FALSE(remove_if_same(dir / "link", *mine));
    EXPECT_EQ(read_file(dir / "mine"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));

    EXPECT_TRUE(remove_if_same(folder.get(), "moved", *mine));
    EXPECT_FALSE(fs::exists(dir / "moved"));
    write_file(dir / "again", "again");
    const auto again = id_of(dir / "again");
    ASSERT_TRUE(again);
    EXPECT_TRUE(remove_if_same(dir / "again", *again));
    EXPECT_FALSE(fs::exists(dir / "again"));
}

}  // namespace
}  // namespace ulvex::platform
