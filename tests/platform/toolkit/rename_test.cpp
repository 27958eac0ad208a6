// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/rename.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/fd.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

// The rename by paths and by names in open folders (between two of them as
// well) behave alike.
struct Form {
    const char* name;
    std::function<int(const fs::path& from_dir, const std::string& from, const fs::path& to_dir,
                      const std::string& to)>
        rename;
};

std::vector<Form> forms() {
    return {
        {"paths", [](const fs::path& fd, const std::string& f, const fs::path& td,
                     const std::string& t) { return rename_no_replace(fd / f, td / t); }},
        {"folders",
         [](const fs::path& fd, const std::string& f, const fs::path& td, const std::string& t) {
             const Fd from(::open(fd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             const Fd to(::open(td.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             return rename_at_no_replace(from.get(), f, to.get(), t);
         }},
    };
}

// A free name is taken; a name held by a file, a folder or a link (even one
// that leads nowhere) is refused and both sides stay as they were.
TEST(Rename, NeverReplacesWhatIsThere) {
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        const testing_support::ScratchFolder scratch("rename");
        const fs::path& dir = scratch.path();
        fs::create_directory(dir / "other");
        write_file(dir / "a", "mine");
        EXPECT_EQ(form.rename(dir, "a", dir / "other", "b"), 0);
        EXPECT_FALSE(fs::exists(dir / "a"));
        EXPECT_EQ(read_file(dir / "other" / "b"), "mine");
        EXPECT_EQ(form.rename(dir / "other", "b", dir, "b"), 0);
        EXPECT_EQ(read_file(dir / "b"), "mine");

        write_file(dir / "taken", "theirs");
        fs::create_directory(dir / "folder");
        fs::create_symlink(dir / "nowhere", dir / "dangling");
        for (const char* name : {"taken", "folder", "dangling"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(form.rename(dir, "b", dir, name), EEXIST);
            EXPECT_EQ(read_file(dir / "b"), "mine");
        }
        EXPECT_EQ(read_file(dir / "taken"), "theirs");
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_EQ(form.rename(dir, "gone", dir, "c"), ENOENT);
    }
}

// A link is renamed as the link, not as what it leads to.
TEST(Rename, MovesALinkItself) {
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        const testing_support::ScratchFolder scratch("rename");
        const fs::path& dir = scratch.path();
        write_file(dir / "target", "kept");
        fs::create_symlink(dir / "target", dir / "link");
        EXPECT_EQ(form.rename(dir, "link", dir, "moved"), 0);
        EXPECT_TRUE(fs::is_symlink(dir / "moved"));
        EXPECT_EQ(read_file(dir / "target"), "kept");
    }
}

}  // namespace
}  // namespace ulvex::platform
