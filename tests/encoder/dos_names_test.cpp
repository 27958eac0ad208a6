// SPDX-License-Identifier: GPL-3.0-or-later
// The name of the file encoded, in the parts as a DOS name in code page 437.
#include <gtest/gtest.h>

#include "encoder/decoder_names.hpp"
#include "encoder/encoder.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::encoder {
namespace {

using testing_support::data_of_size;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

TEST(DosNames, ALinuxNameInCodePage437) {
    const struct {
        const char* utf8;
        const char* cp437;
    } cases[] = {
        {"test.zip", "test.zip"},
        {"citt\xC3\xA0.zip", "citt\x85.zip"},
        {"CAF\xC3\x89.TXT", "CAF\x90.TXT"},
        {"\xC3\xBC\xC3\x9F\xC2\xB0", "\x81\xE1\xF8"},  // u umlaut, sharp s, degree
        {"euro\xE2\x82\xAC.txt", "euro_.txt"},         // not in the code page
        {"\xE6\x97\xA5\xE6\x9C\xAC.bin", "__.bin"},    // one _ a character
        {"bad\xFF\xC3.bin", "bad__.bin"},              // bytes that are no UTF-8
        {"\xF0\x9F\x98\x80", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_to_cp437(c.utf8), c.cp437) << c.utf8;
    // And back, as the decoder reads it.
    for (const char* name : {"citt\xC3\xA0.zip", "CAF\xC3\x89.TXT", "na\xC3\xAFve.doc"})
        EXPECT_EQ(name_to_utf8(name_to_cp437(name)), name);
}

TEST(DosNames, TheEncoderWritesTheNameInCodePage437WhenAsked) {
    ScratchFolder dir;
    write_file(dir / "citt\xC3\xA0.zip", data_of_size(300));
    write_file(dir / "format.def", "@@top\r\n(Ulvex)%p/%q %O\r\n@@bottom\r\n \r\n");
    const std::vector<std::string> words = {"citt\xC3\xA0.zip", "-t", "/ex", "-j", "-p", "-sb", "6000", "-tb",
                                            "format.def"};
    MessageText out;
    auto dos = words;
    dos.insert(dos.begin(), "--dos-names");
    ASSERT_EQ(run(dos, out, Context{dir.path(), 0}), kExitOk) << out.text();
    const std::string upl = read_file(dir / "citt_.upl");
    EXPECT_EQ(upl.rfind("(Ulvex)1/1 citt\x85.zip\r", 0), 0u) << upl.substr(0, 40);
    EXPECT_NE(upl.find("CITT_.ZIP"), std::string::npos);
    EXPECT_NE(upl.find("\r/citt\x85.zip///"), std::string::npos);
    EXPECT_EQ(upl.find("citt\xC3\xA0"), std::string::npos);

    // Without it, the name's bytes as they are (as the classic encoder on Linux).
    ASSERT_EQ(run(words, out, Context{dir.path(), 0}), kExitOk) << out.text();
    EXPECT_EQ(read_file(dir / "citt__.upl").rfind("(Ulvex)1/1 citt\xC3\xA0.zip\r", 0), 0u);
}

}  // namespace
}  // namespace ulvex::encoder
