// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/rename.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A free name is taken; a name held by a file, a folder or a link (even one
// that leads nowhere) is refused and both sides stay as they were.
TEST(Rename, NeverReplacesWhatIsThere) {
    char tmpl[] = "/tmp/ulvex-rename-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    put(dir / "a", "mine");
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(contents(dir / "b"), "mine");

    put(dir / "taken", "theirs");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"taken", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rename_no_replace(dir / "b", dir / name), EEXIST);
        EXPECT_EQ(contents(dir / "b"), "mine");
    }
    EXPECT_EQ(contents(dir / "taken"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(rename_no_replace(dir / "gone", dir / "c"), ENOENT);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ulvex::platform
