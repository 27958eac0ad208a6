// SPDX-License-Identifier: GPL-3.0-or-later
// Original name, DOS name and output name of a FILE.
#include "encoder/naming.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ulvex::encoder {
namespace {

// The text after the last dot gives the extension, cut to three characters; the rest gives the
// stem, cut to eight. Each byte outside letters and digits becomes an underscore, so the two UTF-8
// bytes of an accented letter give two. "my photo archive.tar.gz" has the stem "my photo
// archive.tar", hence my_photo and MY_PHOTO.GZ.
TEST(Naming, DosNames) {
    struct Case {
        std::string base, dest, hdr, output;
    };
    const std::vector<Case> cases = {
        {"TEST.ZIP", "test", "TEST.ZIP", "test.upl"},
        {"my photo archive.tar.gz", "my_photo", "MY_PHOTO.GZ", "my_photo.upl"},
        {"README", "readme", "README", "readme.upl"},
        {"Mixed.Case.Name.JPEG", "mixed_ca", "MIXED_CA.JPE", "mixed_ca.upl"},
        {"x+y=z;[1].(2).dat", "x_y_z__1", "X_Y_Z__1.DAT", "x_y_z__1.upl"},
        {"caf\xC3\xA9.txt", "caf__", "CAF__.TXT", "caf__.upl"},
        {".bashrc", "", ".BAS", ".upl"},
        {"ARCHIVE.", "archive", "ARCHIVE", "archive.upl"},
        {"a.b.c", "a_b", "A_B.C", "a_b.upl"},
        {"\xB0\xB1.dat", "__", "__.DAT", "__.upl"},
        {"a<b>c'd\"e~f.g|h", "a_b_c_d_", "A_B_C_D_.G_H", "a_b_c_d_.upl"},
    };
    for (const auto& c : cases) {
        const Names n = make_names(c.base);
        EXPECT_EQ(n.dest, c.dest) << c.base;
        EXPECT_EQ(n.hdr, c.hdr) << c.base;
        EXPECT_EQ(output_name(n), c.output) << c.base;
        EXPECT_EQ(n.original, c.base);
        // The flag concerns the original name alone: it stays false even where the DOS stem or
        // extension was cut.
        EXPECT_FALSE(n.truncated);
    }
}

TEST(Naming, LongOriginalNames) {
    struct Case {
        std::string base, original;
    };
    const std::string sixty = "sixty_character_name_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.gz";
    // Without a dot, the 67-character name keeps its first 60. With one, the stem keeps at most 56
    // and the extension three, so the .tar.gz name ends up 59 long.
    const std::vector<Case> cases = {
        {sixty, sixty},
        {"a_very_long_file_name_that_goes_on_and_on_and_on_beyond_six.tar.gz",
         "a_very_long_file_name_that_goes_on_and_on_and_on_beyond_.gz"},
        {"x.abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij", "x.abc"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmno",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh"},
    };
    for (const auto& c : cases) {
        const Names n = make_names(c.base);
        EXPECT_EQ(n.original, c.original);
        EXPECT_EQ(n.truncated, c.base != c.original);
    }
}

TEST(Naming, PathsAndPartNames) {
    EXPECT_EQ(last_component("UPLOAD\\SUB/TEST.ZIP"), "TEST.ZIP");
    EXPECT_EQ(last_component("TEST.ZIP"), "TEST.ZIP");
    // A trailing separator leaves an empty name, not the folder's.
    EXPECT_EQ(last_component("DIR\\"), "");
    const Names n = make_names("TEST.ZIP");
    // A single part gets .7pl; otherwise the number is two lowercase hex digits, so part 20 is p14
    // and 255 is pff.
    EXPECT_EQ(part_file_name(n, 1, 1), "test.7pl");
    EXPECT_EQ(part_file_name(n, 1, 20), "test.p01");
    EXPECT_EQ(part_file_name(n, 20, 20), "test.p14");
    EXPECT_EQ(part_file_name(n, 255, 255), "test.pff");
}

}  // namespace
}  // namespace ulvex::encoder
