// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;

// Checks the translation between the DOS names a job uses and the Linux files behind them. The
// scratch root plays C:\WINPACK, and DosFs resolves names under it without regard to letter case,
// so Files finds photo.zip when asked for PHOTO.ZIP. Names going back to DOS become single bytes.
TEST(Files, NamesOfTheJobInTheLinuxFolders) {
    const testing_support::ScratchFolder scratch("files");
    const fs::path& root = scratch.path();
    fs::create_directories(root / "upload");
    std::ofstream(root / "upload" / "photo.zip") << "x";
    // The lookup answers null to whatever it is asked, so no setting from outside enters the test.
    platform::DosFs dos(root, [](const char*) -> const char* { return nullptr; });
    Files files(dos);

    EXPECT_EQ(files.current_dos_path(), "C:\\WINPACK");
    EXPECT_EQ(files.current_dir(), root);
    EXPECT_TRUE(files.exists("UPLOAD\\PHOTO.ZIP"));
    EXPECT_FALSE(files.exists("UPLOAD\\OTHER.ZIP"));
    EXPECT_EQ(files.linux_path("upload\\PHOTO.ZIP"), root / "upload" / "photo.zip");
    EXPECT_EQ(files.linux_name("UPLOAD\\NEW.TXT"), "NEW.TXT");  // not there yet: as written
    EXPECT_TRUE(Files::wildcard_match("*.UPL", "PHOTO.UPL"));
    EXPECT_FALSE(Files::wildcard_match("*.UPL", "PHOTO.ZIP"));
    EXPECT_TRUE(Files::wildcard_match("*.upl", "PHOTO.UPL"));  // without regard to case
    EXPECT_EQ(Files::dos_name(root / "upload" / "citt\u00e0.zip"), "citt\x85.zip");
}

}  // namespace
}  // namespace ulvex::services
