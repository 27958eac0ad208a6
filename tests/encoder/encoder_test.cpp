// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder end to end: the golden vectors, round trips through the test
// decoder, names the classic encoder takes for other modes, failures that must
// leave an older output alone, and the ulvex-7plus program itself.
#include "encoder/encoder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "encoder/about.hpp"
#include "encoder/made_list.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"
#include "test_decoder.hpp"
#include "test_support.hpp"

namespace ulvex::encoder {
namespace {

using testing_support::data_of_size;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testkit::decode_upl;
using testkit::set_mtime_utc;

namespace fs = std::filesystem;

// Each case has a folder cases/<name> below this path, holding the template for the run and, where
// the row in kCases calls for them, the stored input, the older test.upl and the expected output.
// The format.def next to cases is the template for tests that are not bound to a vector.
const fs::path kVectors = fs::path(ULVEX_VECTORS_DIR);
constexpr std::uint32_t kVectorDevice = 0xFE00;  // upper stamp half in the vectors
// Namespace-scope objects of one source file are initialised in the order they are written, so
// this string, kZip and kLong must stay above kCases, which copies them while the program starts.
const std::string kStdBottom = " \r73 de IK0ABC\r";

// The template name must stay the last word, since FindsFilesAsDosDoes swaps it through
// words.back(). The size goes in as text because the vectors also try "abc", an empty word, octal
// and hex.
std::vector<std::string> command_words(const std::string& file, const std::string& size) {
    return {file, "-t", "/ex", "-y", "-j", "-p", "-sb", size, "-tb", "format.def"};
}

// Directory iteration has no fixed order, so the names go into a set that can be compared whole.
// An exact comparison also catches a temporary file left behind, which a check for the output
// alone would miss.
std::set<std::string> folder_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The status starts at -1, which no test expects, so an Outcome that was not filled in cannot pass
// for a result.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs the encoder inside the test process, with the folder handed over in the Context, so the
// current directory stays as it is. The default for high suits the vectors. Tests that expect the
// file's own date in the stamp's upper half pass 0.
Outcome run_in(const fs::path& dir, const std::vector<std::string>& words,
               std::uint32_t high = kVectorDevice) {
    MessageText out;
    Outcome r;
    r.status = run(words, out, Context{dir, high});
    r.out = out.text();
    return r;
}

// Takes our bottom section out after every stop line, as the classic encoder
// leaves it out with -t. Returns the count of stop lines it followed.
std::string strip_bottoms(const std::string& upl, const std::string& bottom, int& stops, int& stripped) {
    // A stop line takes 70 bytes with its line end, so s + 70 is the start of what follows it.
    // With an empty bottom the first comparison holds by itself, and the "/ex" line alone decides
    // whether the stop line counts as stripped.
    std::string out;
    stops = stripped = 0;
    std::size_t pos = 0;
    for (;;) {
        // The marker counts at the start of a line only: at offset 0 or right after a carriage
        // return. Encoded data may happen to contain the same characters, and cutting there would
        // damage the text being compared.
        std::size_t s = upl.find(" stop_7+. (", pos);
        while (s != std::string::npos && s != 0 && upl[s - 1] != '\r') s = upl.find(" stop_7+. (", s + 1);
        // A stop line cut short ends the search and the rest is copied as it stands. The check
        // also keeps pos within the string, which compare needs, as it throws when its start lies
        // past the end.
        if (s == std::string::npos || s + 70 > upl.size()) break;
        ++stops;
        out.append(upl, pos, s + 70 - pos);
        pos = s + 70;
        // The bottom is dropped only when the terminator line follows it, and the terminator
        // itself is kept, because the classic output has it there. A bottom that is missing or in
        // the wrong place leaves stripped below stops, which the caller reports.
        if (upl.compare(pos, bottom.size(), bottom) == 0 &&
            upl.compare(pos + bottom.size(), 4, "/ex\r") == 0) {
            pos += bottom.size();
            ++stripped;
        }
    }
    out.append(upl, pos);
    return out;
}

// Inserts `lines` before every header line.
std::string with_top(const std::string& upl, const std::string& lines) {
    std::string out;
    for (std::size_t pos = 0; pos < upl.size();) {
        std::size_t end = upl.find('\r', pos);
        // The end includes the carriage return, so lines are copied with their ends. A last line
        // without one runs to the end of the text, which also makes the loop stop.
        end = end == std::string::npos ? upl.size() : end + 1;
        if (upl.compare(pos, 8, " go_7+. ") == 0) out += lines;
        out.append(upl, pos, end - pos);
        pos = end;
    }
    return out;
}

// The default is the time behind the stamp 5D914BC6. Its seconds are even because a DOS time
// counts in steps of two: 12 is stored as 6 and loses nothing.
struct Mtime {
    int y = 2026, mo = 12, d = 17, h = 9, mi = 30, s = 12;
};

// One row of the table: what to put in the folder, the size word to run with, and what must be
// there afterwards. The fields are filled by position, so a new one belongs at the end with a
// default, or the existing rows shift.
struct VectorCase {
    std::string name;
    std::string input;      // the input's name (bytes); "" for none
    std::size_t size;       // input length
    bool kept;              // stored in the case folder; else made by the rule
    std::string size_word;  // -sb
    // Status 8 means too many parts. The rows with size 213 mark the limit: it leaves one line of
    // 62 data bytes per part, so 15810 bytes make 255 parts and pass, while 15811 bytes need a
    // 256th and are refused.
    int status;
    std::string output;  // the .upl ours leaves ("" none)
    std::string bottom;  // the template's bottom as ours writes it
    Mtime mtime{};
    bool stale = false;  // a test.upl was there before the run
    // Where ours differs from the classic encoder on purpose:
    std::string same_output_as = "";  // compare with that case's output
    std::string top_lines = "";       // lines ours has before every header
    std::size_t decode_parts = 0;     // no vector: decode and count parts instead
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VectorCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

const std::string kZip = "TEST.ZIP";
const std::string kLong = "Long Name.tar.gz";

// clang-format off
const std::vector<VectorCase> kCases = {
    {"n0", kZip, 0, true, "6000", 20, "", kStdBottom},
    {"n1", kZip, 1, true, "6000", 0, "test.upl", kStdBottom},
    {"n61", kZip, 61, true, "6000", 0, "test.upl", kStdBottom},
    {"n62", kZip, 62, true, "6000", 0, "test.upl", kStdBottom},
    {"n63", kZip, 63, true, "6000", 0, "test.upl", kStdBottom},
    {"n5084", kZip, 5084, true, "6000", 0, "test.upl", kStdBottom},
    {"n5085", kZip, 5085, true, "6000", 0, "test.upl", kStdBottom},
    {"n10168", kZip, 10168, true, "6000", 0, "test.upl", kStdBottom},
    {"n20000", kZip, 20000, false, "6000", 0, "test.upl", kStdBottom},
    {"n100000", kZip, 100000, false, "6000", 0, "test.upl", kStdBottom},
    {"name_lower_long", "my photo archive.tar.gz", 5085, true, "6000", 0, "my_photo.upl", kStdBottom},
    {"name_noext", "README", 100, true, "6000", 0, "readme.upl", kStdBottom},
    {"name_dotfile", ".bashrc", 100, true, "6000", 0, ".upl", kStdBottom},
    {"name_mixedcase", "Mixed.Case.Name.JPEG", 100, true, "6000", 0, "mixed_ca.upl", kStdBottom},
    {"name_special", "x+y=z;[1].(2).dat", 100, true, "6000", 0, "x_y_z__1.upl", kStdBottom},
    {"name_utf8", "caf\xC3\xA9.txt", 100, true, "6000", 0, "caf__.upl", kStdBottom},
    {"name_60", "sixty_character_name_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.gz", 100, true, "6000", 0, "sixty_ch.upl", kStdBottom},
    {"name_61_ext", "a_very_long_file_name_that_goes_on_and_on_and_on_beyond_six.tar.gz", 100, true, "6000", 0, "a_very_l.upl", kStdBottom},
    {"name_67_noext", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmno", 100, true, "6000", 0, "abcdefgh.upl", kStdBottom},
    {"name_long_ext", "x.abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij", 100, true, "6000", 0, "x.upl", kStdBottom},
    {"name_b0b1", "\xB0\xB1.dat", 100, false, "6000", 0, "__.upl", kStdBottom},
    {"size500_20000", kZip, 20000, false, "500", 0, "test.upl", kStdBottom},
    {"size500_100000", kZip, 100000, false, "500", 8, "", kStdBottom},
    {"size20000_20000", kZip, 20000, false, "20000", 0, "test.upl", kStdBottom},
    {"size20000_100000", kZip, 100000, false, "20000", 0, "test.upl", kStdBottom},
    {"size_abc_20000", kZip, 20000, false, "abc", 0, "test.upl", kStdBottom},
    {"size_empty_20000", kZip, 20000, false, "", 0, "test.upl", kStdBottom},
    {"size_octal_20000", kZip, 20000, false, "06000", 0, "test.upl", kStdBottom},
    {"size_hex_5085", kZip, 5085, true, "0x1770", 0, "test.upl", kStdBottom},
    {"size150_20000", kZip, 20000, false, "150", 0, "test.upl", kStdBottom},
    {"size40000_100000", kZip, 100000, false, "40000", 0, "test.upl", kStdBottom},
    {"size57439_20000", kZip, 20000, false, "57439", 0, "test.upl", kStdBottom},
    {"size100000_5085", kZip, 5085, true, "100000", 0, "test.upl", kStdBottom},
    {"size100000_20000", kZip, 20000, false, "100000", 8, "", kStdBottom},
    {"size213_15810", kZip, 15810, true, "213", 0, "test.upl", kStdBottom},
    {"size213_15811", kZip, 15811, true, "213", 8, "", kStdBottom},
    // A SIZE below one line: the classic encoder writes a header no decoder takes
    // (size100_1, size0_1) or gives up (size100_1000); ours uses one line per part.
    {"size100_1", kZip, 1, true, "100", 0, "test.upl", kStdBottom, {}, false, "n1"},
    {"size0_1", kZip, 1, true, "0", 0, "test.upl", kStdBottom, {}, false, "n1"},
    {"size100_1000", kZip, 1000, true, "100", 0, "test.upl", kStdBottom, {}, false, "", "", 17},
    {"missing", "", 0, false, "6000", 2, "", kStdBottom},
    {"missing_stale", "", 0, false, "6000", 2, "", kStdBottom, {}, true},
    {"overwrite", kZip, 63, true, "6000", 0, "test.upl", kStdBottom, {}, true},
    {"mtime_1999", kZip, 63, true, "6000", 0, "test.upl", kStdBottom, {1999, 1, 2, 3, 4, 5}},
    {"mtime_1975", kZip, 63, true, "6000", 0, "test.upl", kStdBottom, {1975, 6, 1, 12, 0, 0}},
    {"tpl_esc", kLong, 5085, true, "6000", 0, "long_nam.upl", "X\r"},
    {"tpl_long", kLong, 5085, true, "6000", 0, "long_nam.upl", "X\r"},
    {"tpl_atfirst", kLong, 5085, true, "6000", 0, "long_nam.upl", "X\r"},
    {"tpl_atline", kLong, 5085, true, "6000", 0, "long_nam.upl", ""},
    {"tpl_crin", kLong, 5085, true, "6000", 0, "long_nam.upl", "X\r"},
    {"tpl_lfonly", kLong, 5085, true, "6000", 0, "long_nam.upl", kStdBottom},
    {"tpl_upper", kLong, 5085, true, "6000", 0, "long_nam.upl", kStdBottom},
    {"tpl_trailsp", kLong, 5085, true, "6000", 0, "long_nam.upl", ""},
    // Templates the classic encoder crashes on: ours reads them as meant.
    {"tpl_emptytop", kLong, 5085, true, "6000", 0, "long_nam.upl", "X\r", {}, false, "tpl_trailsp"},
    {"tpl_nobottom", kLong, 5085, true, "6000", 0, "long_nam.upl", "", {}, false, "tpl_trailsp", "A\rB\r"},
};
// clang-format on

class EncoderVectors : public ::testing::TestWithParam<VectorCase> {
protected:
    // File times are set in UTC while a DOS stamp holds local time. Fixing the zone keeps the
    // stamps equal to those in the vectors on a machine set to another zone.
    void SetUp() override { testkit::use_time_zone("UTC"); }
};

TEST_P(EncoderVectors, MatchesTheVector) {
    const VectorCase& c = GetParam();
    const fs::path dir = kVectors / "cases" / c.name;
    ScratchFolder scratch;
    // Stops before anything is written: names joined to an empty path would be relative to the
    // current directory, and the test would write its files there.
    ASSERT_FALSE(scratch.path().empty());

    write_file(scratch / "format.def", read_file(dir / "format.def"));
    // Grows along with the files put in the folder, then gains the output. In the overwrite case
    // the older file and the output are both test.upl, and the set holds the name once.
    std::set<std::string> expected_names = {"format.def"};
    if (!c.input.empty()) {
        const std::string bytes = c.kept ? read_file(dir / c.input) : data_of_size(c.size);
        // Ties the size in the table to the stored file, so an input that was changed or cut short
        // is reported as such and not as a difference in the output.
        ASSERT_EQ(bytes.size(), c.size);
        write_file(scratch / c.input, bytes);
        // Comes after the write, which would otherwise set the time to now. The time ends up in
        // the stamp, so the comparison with the vector depends on it.
        ASSERT_TRUE(set_mtime_utc(scratch / c.input, c.mtime.y, c.mtime.mo, c.mtime.d, c.mtime.h, c.mtime.mi,
                                  c.mtime.s));
        expected_names.insert(c.input);
    }
    const std::string stale = c.stale ? read_file(dir / "pre-existing-test.upl") : "";
    if (c.stale) {
        write_file(scratch / "test.upl", stale);
        expected_names.insert("test.upl");
    }
    if (!c.output.empty()) expected_names.insert(c.output);

    // A row without an input still names TEST.ZIP on the command line. No such file was put in the
    // folder, which is what makes the run end with status 2.
    const Outcome r = run_in(scratch.path(), command_words(c.input.empty() ? kZip : c.input, c.size_word));

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(folder_names(scratch.path()), expected_names);

    if (c.output.empty()) {
        if (c.stale) {
            EXPECT_EQ(read_file(scratch / "test.upl"), stale);
        }
        return;
    }
    const std::string ours = read_file(scratch / c.output);
    int stops = 0, stripped = 0;
    const std::string without_bottom = strip_bottoms(ours, c.bottom, stops, stripped);
    // Without this check, output in which no stop line was found would pass the next one as 0
    // equal to 0.
    EXPECT_GT(stops, 0);
    EXPECT_EQ(stripped, stops) << "the bottom section must follow every stop line";

    // This row has no classic output to compare with, so the result is decoded. For 1000 bytes at
    // 62 a line that is 16 full lines and one of 8 bytes, and at one line per part 17 parts.
    if (c.decode_parts != 0) {
        const auto d = decode_upl(ours);
        EXPECT_TRUE(d.errors.empty()) << d.errors.front();
        EXPECT_EQ(d.parts.size(), c.decode_parts);
        EXPECT_EQ(d.data, read_file(scratch / c.input));
        return;
    }
    // The other case's folder is searched for this row's own output name, so both rows must
    // produce a file of the same name, as size0_1 and n1 do with test.upl.
    const std::string output_case = c.same_output_as.empty() ? c.name : c.same_output_as;
    std::string expected = read_file(kVectors / "cases" / output_case / c.output);
    if (!c.top_lines.empty()) expected = with_top(expected, c.top_lines);
    // Compared inside EXPECT_TRUE so that a mismatch prints one short message. EXPECT_EQ would
    // dump both outputs, which can be over a hundred thousand bytes long.
    EXPECT_TRUE(without_bottom == expected) << "output differs from the vector " << output_case;
}

// The case name becomes part of the test name, where GoogleTest takes letters, digits and
// underscores and wants no duplicates. It is the folder name too, so folders have to keep to the
// same characters.
INSTANTIATE_TEST_SUITE_P(AllCases, EncoderVectors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VectorCase>& each) { return each.param.name; });

// Compares both ways: a folder nobody listed would otherwise go untested without notice, and a row
// whose folder is gone is named here directly.
TEST(EncoderVectorsList, CoversEveryCaseFolder) {
    std::set<std::string> folders, listed;
    for (const auto& e : fs::directory_iterator(kVectors / "cases"))
        folders.insert(e.path().filename().string());
    for (const auto& c : kCases) listed.insert(c.name);
    EXPECT_EQ(folders, listed);
}

// ---------------------------------------------------------------------------

class EncoderInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::use_time_zone("UTC");
        write_file(scratch / "format.def", read_file(kVectors / "format.def"));
    }
    // Gives each input the same fixed time, so the stamp can be compared with a constant. Folders
    // in the name must exist already, so FindsFilesAsDosDoes creates them first.
    void put(const std::string& name, const std::string& bytes) {
        write_file(scratch / name, bytes);
        set_mtime_utc(scratch / name, 2026, 12, 17, 9, 30, 12);
    }
    ScratchFolder scratch;
};

// Random files of many sizes, names and part sizes decode back to themselves.
TEST_F(EncoderInFolder, RandomFilesRoundTrip) {
    // The fixed seed gives the same rounds on each run, so a failure can be repeated. Adding a
    // draw anywhere in the loop changes all the rounds after it.
    std::mt19937_64 rng(7);
    const std::vector<std::string> names = {
        "TEST.ZIP",
        "data.bin",
        "Long Name.tar.gz",
        "README",
        "a.b.c",
        "x+y=z;[1].(2).dat",
        "a_very_long_file_name_that_goes_on_and_on_and_on_beyond_six.tar.gz"};
    const std::vector<std::string> sizes = {"6000", "500",   "213", "20000", "40000",
                                            "150",  "57439", "0",   "abc"};
    // Sizes around full lines of 62 bytes: 61 to 63 surround one line and 123 to 125 surround two.
    // 5084 is exactly 82 lines, and one byte more needs a second part at size 6000. The first
    // eleven rounds use these, the later ones random sizes.
    const std::vector<std::size_t> edges = {1, 61, 62, 63, 123, 124, 125, 5084, 5085, 31744, 31745};
    for (int round = 0; round < 60; ++round) {
        const std::size_t size = round < static_cast<int>(edges.size())
                                     ? edges[round]
                                     : 1 + rng() % (round % 4 == 0 ? 300000 : 12000);
        std::string data(size, '\0');
        for (auto& ch : data) ch = static_cast<char>(rng());
        const std::string name = names[rng() % names.size()];
        const std::string size_word = sizes[rng() % sizes.size()];
        SCOPED_TRACE("size " + std::to_string(size) + ", -sb " + size_word + ", " + name);

        put(name, data);
        const Outcome r = run_in(scratch.path(), command_words(name, size_word), 0);
        // The expected names come from the encoder's own functions, so this loop shows that its
        // output agrees with them. That the names themselves are right is shown by the vectors,
        // which spell them out.
        const Names n = make_names(name);
        const fs::path out = scratch / output_name(n);
        // A refusal is a proper result here: at one line per part no more than 255 * 62 = 15810
        // bytes fit, and random sizes go up to 300000. What matters then is that no output was
        // left.
        if (r.status == kExitTooManyParts) {
            EXPECT_FALSE(fs::exists(out));
            fs::remove(scratch / name);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        const auto d = decode_upl(read_file(out));
        ASSERT_TRUE(d.errors.empty()) << d.errors.front();
        EXPECT_EQ(d.data, data);
        EXPECT_EQ(d.original, n.original);
        const std::size_t parts = d.parts.size();
        for (std::size_t k = 0; k < parts; ++k) {
            const auto& p = d.parts[k];
            EXPECT_EQ(p.number, k + 1);
            EXPECT_EQ(p.parts, parts);
            EXPECT_EQ(p.hdr_name, n.hdr);
            // Every part but the last must be full. The last one holds what remains and may be
            // shorter, so its line count is not compared.
            if (k + 1 < parts) {
                EXPECT_EQ(p.code_lines, p.lines_per_part);
            }
            // The DOS date and time of the file, packed in hex. 5D91 is (2026 - 1980) * 512 + 12 *
            // 32 + 17, and 4BC6 is 9 * 2048 + 30 * 32 + 6 for 09:30:12.
            EXPECT_EQ(p.stamp, "5D914BC6");
            const std::vector<std::string> top = {
                "B",   "SPLIT",
                "ITA", "(Ulvex)" + std::to_string(k + 1) + "/" + std::to_string(parts) + " " + n.original,
                "",    "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo",
                " "};
            EXPECT_EQ(p.top_lines, top);
            // The first two lines are the template's bottom section. The "/ex" after them comes
            // from -t and must stand last in the part.
            EXPECT_EQ(p.bottom_lines, (std::vector<std::string>{" ", "73 de IK0ABC", "/ex"}));
        }
        // Names repeat between rounds, so an output left here would make a later refusal look as
        // if it had written one.
        fs::remove(out);
        fs::remove(scratch / name);
    }
}

// Extensions that switch the classic encoder into another mode are encoded.
TEST_F(EncoderInFolder, ModeExtensionsAreEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.err", "report.upl"}, {"notes.ERRATA", "notes.upl"}, {"bits.e01", "bits.upl"},
        {"BITS.E0F", "bits.upl"},     {"fix.cor", "fix.upl"},        {"fix.c01", "fix.upl"},
        {"X.CAB", "x.upl"},           {"sheet.cdf", "sheet.upl"},    {"old.7pl", "old.upl"},
        {"old.p01", "old.upl"},       {"index.7ix", "index.upl"},    {"log.x", "log.upl"},
        {"LOG.X", "log.upl"},         {"README", "readme.upl"},
    };
    const std::string data = data_of_size(7000);
    // Several names share an output, such as bits.e01 and BITS.E0F, so both files are removed
    // after each one. The decoded name must keep its own case although the output name is in lower
    // case.
    for (const auto& [name, upl] : cases) {
        SCOPED_TRACE(name);
        put(name, data);
        const Outcome r = run_in(scratch.path(), command_words(name, "6000"), 0);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("'" + upl + "'"), std::string::npos) << "names its output";
        const auto d = decode_upl(read_file(scratch / upl));
        ASSERT_TRUE(d.errors.empty()) << d.errors.front();
        EXPECT_EQ(d.original, name);
        EXPECT_EQ(d.data, data);
        fs::remove(scratch / name);
        fs::remove(scratch / upl);
    }
}

// A FILE that is its own output name would be replaced by its encoding: it is
// refused and left exactly as it was.
TEST_F(EncoderInFolder, FileNamedLikeItsOutputIsRefusedAndKept) {
    // The second spelling differs from the output name test.upl in its bytes and is refused all
    // the same, so the comparison with FILE ignores case. OtherSpellingsOfTheOutputStay covers
    // such a file when it is not the input.
    for (const std::string name : {"test.upl", "TEST.UPL"}) {
        SCOPED_TRACE(name);
        const std::string data = data_of_size(100000);
        put(name, data);
        const Outcome r = run_in(scratch.path(), command_words(name, "6000"), 0);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("'test.upl'"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("'" + name + "'"), std::string::npos) << r.out;
        EXPECT_EQ(folder_names(scratch.path()), (std::set<std::string>{"format.def", name}));
        EXPECT_EQ(read_file(scratch / name), data);
        fs::remove(scratch / name);
    }
}

// With the list of a program that runs it, the encoder tells every name its
// output has, by the output's identity; without it, nothing is listed.
TEST_F(EncoderInFolder, EveryNameOfTheOutputIsListedWhenThereIsAList) {
    put("test.zip", data_of_size(20000));
    // The list must exist before the run, since its presence is what asks for the listing. An
    // empty file is enough.
    put(kMadeListName, "");
    Outcome r = run_in(scratch.path(), command_words("test.zip", "6000"), 0);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(folder_names(scratch.path()),
              (std::set<std::string>{"format.def", "test.zip", "test.upl", kMadeListName}));
    const auto listed = parse_made_list(read_file(scratch / kMadeListName));
    ASSERT_FALSE(listed.empty());
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "test.upl").c_str(), &st), 0);
    bool output_listed = false;
    // A rename keeps a file's device and inode, so a name the output had before its final one
    // carries the same identity and passes. An entry for some other file does not.
    for (const auto& e : listed) {
        EXPECT_EQ(e.dev, st.st_dev) << e.name;
        EXPECT_EQ(e.ino, st.st_ino) << e.name;
        output_listed = output_listed || e.name == "test.upl";
    }
    EXPECT_TRUE(output_listed);
    // The list's lines read back: a line cut short or not of the list is left out.
    const auto parsed = parse_made_list("1 2 a.upl\n3 x b.upl\n4 5 ../c\n6 7 d.upl");
    // The second line has no number for the inode, the third has a name that leads out of the
    // folder, and the fourth lacks its line end and so may be cut short. Only the first is left.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].name, "a.upl");
}

// The output replaces an older file of its own name only: one under another
// spelling of it is somebody else's and is left as it was.
TEST_F(EncoderInFolder, OtherSpellingsOfTheOutputStay) {
    put("TEST.ZIP", data_of_size(1000));
    // The two spellings are separate files, so the scratch folder has to be on a file system that
    // tells case apart. Otherwise the second put would overwrite the first.
    put("TEST.UPL", "not ours");
    put("test.upl", "older output");
    const Outcome r = run_in(scratch.path(), command_words("TEST.ZIP", "6000"), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("replaced"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(scratch / "TEST.UPL"), "not ours");
    EXPECT_EQ(decode_upl(read_file(scratch / "test.upl")).data, data_of_size(1000));
}

// Every failure leaves the older output (or what stands in its place) alone and
// no temporary file behind.
TEST_F(EncoderInFolder, FailuresLeaveTheOldOutput) {
    struct Case {
        std::string what;
        std::size_t size;
        std::string size_word;
        bool output_is_folder;
        bool template_missing;
        int status;
        std::string names;  // what the message must name
    };
    // At 62 bytes a line, 100000 bytes are 1613 lines. Seven lines per part make 231 parts, within
    // the limit of 255, while six make 269. The space and full stop around 639 keep the check from
    // matching part of a longer number.
    const std::vector<Case> cases = {
        {"empty file", 0, "6000", false, false, 20, "'TEST.ZIP'"},
        // The part size that would fit: 639 gives 7 lines, 231 parts; 568 gives 269.
        {"too many parts", 100000, "500", false, false, 8, " 639."},
        {"template missing", 100, "6000", false, true, 2, "'format.def'"},
        {"output is a folder", 100, "6000", true, false, 1, "'test.upl'"},
    };
    const std::string stale = "stale output from an earlier run\r";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        if (!c.template_missing) write_file(dir / "format.def", read_file(kVectors / "format.def"));
        write_file(dir / "TEST.ZIP", data_of_size(c.size));
        if (c.output_is_folder) {
            // The folder gets a file inside because an empty folder could be removed or replaced
            // without a trace. The file's text shows afterwards that the folder was not touched.
            fs::create_directory(dir / "test.upl");
            write_file(dir / "test.upl" / "inside", stale);
        } else {
            write_file(dir / "test.upl", stale);
        }
        const auto names_before = folder_names(dir.path());
        const Outcome r = run_in(dir.path(), command_words("TEST.ZIP", c.size_word), 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.names), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("replaced"), std::string::npos);
        EXPECT_EQ(folder_names(dir.path()), names_before);
        EXPECT_EQ(read_file(c.output_is_folder ? dir / "test.upl" / "inside" : dir / "test.upl"), stale);
    }
}

// FILE and the template are found without regard to case, also through a folder
// written with '\'; the decoder gets the file's own name, the header the DOS
// name of the name as written, and the template's %O the name as written.
TEST_F(EncoderInFolder, FindsFilesAsDosDoes) {
    struct Case {
        std::string on_disk;
        std::string written;
        std::string original;
        std::string hdr;
        std::string top;
    };
    const std::vector<Case> cases = {
        {"test.zip", "TEST.ZIP", "test.zip", "TEST.ZIP", "TEST.ZIP"},
        {"sub/Test.Zip", "SUB\\TEST.ZIP", "Test.Zip", "TEST.ZIP", "TEST.ZIP"},
        {"sub/deeper/notes.txt", "Sub/DEEPER\\Notes.TXT", "notes.txt", "NOTES.TXT", "Notes.TXT"},
    };
    // From here on no spelling used on the command line matches the template's name on disk, so
    // each run in this test depends on the search without regard to case.
    fs::rename(scratch / "format.def", scratch / "Format.Def");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        fs::create_directories((scratch / c.on_disk).parent_path());
        put(c.on_disk, data_of_size(300));
        std::vector<std::string> words = command_words(c.written, "6000");
        words.back() = "FORMAT.DEF";
        const Outcome r = run_in(scratch.path(), words, 0);
        ASSERT_EQ(r.status, 0) << r.out;
        // The output lands in the folder of the run, not beside the input, and takes its name from
        // the name as written: SUB\TEST.ZIP gives test.upl here. The first two cases share that
        // output, so it is removed at the end of each round.
        const fs::path out = scratch / output_name(make_names(c.top));
        const auto d = decode_upl(read_file(out));
        ASSERT_TRUE(d.errors.empty()) << d.errors.front();
        EXPECT_EQ(d.original, c.original);
        EXPECT_EQ(d.parts.at(0).hdr_name, c.hdr);
        EXPECT_EQ(d.parts.at(0).top_lines.at(3), "(Ulvex)1/1 " + c.top);
        fs::remove(out);
    }
    // A missing folder on the way ends like a missing file, with status 2, and the message quotes
    // the path as typed, backslash included.
    const Outcome missing = run_in(scratch.path(), command_words("NOPE\\TEST.ZIP", "6000"), 0);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("'NOPE\\TEST.ZIP'"), std::string::npos) << missing.out;
    // Finds the folder "sub" made by the loop above, so this has to come after it. A folder given
    // as FILE is refused with the same status as a missing file.
    const Outcome folder = run_in(scratch.path(), command_words("SUB", "6000"), 0);
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.out.find("'SUB'"), std::string::npos) << folder.out;
}

// Variants of the command line against the program's own line.
TEST_F(EncoderInFolder, CommandLineVariants) {
    put("TEST.ZIP", data_of_size(9000));
    const auto baseline_run = run_in(scratch.path(), command_words("TEST.ZIP", "6000"), 0);
    ASSERT_EQ(baseline_run.status, 0);
    const std::string baseline = read_file(scratch / "test.upl");

    // The search goes on after the inserted text, so a replacement is not searched again. With an
    // empty replacement it goes on at the same offset, where the text after the removed piece now
    // begins.
    auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
            s.replace(p, from.size(), to);
        return s;
    };
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"TEST.ZIP", "-T", "/ex", "-Y", "-J", "-P", "-SB", "6000", "-TB", "FORMAT.DEF"}, baseline},
        // Without -p, lines end with LF, as Linux programs write them.
        {{"TEST.ZIP", "-t", "/ex", "-y", "-j", "-sb", "6000", "-tb", "format.def"},
         replace_all(baseline, "\r", "\n")},
        {{"TEST.ZIP", "-y", "-j", "-p", "-sb", "6000", "-tb", "format.def"},
         replace_all(baseline, "/ex\r", "")},
    };
    for (const auto& c : cases) {
        // Removes the output of the run before, so that a run which reports success but writes
        // nothing cannot pass on an older file.
        fs::remove(scratch / "test.upl");
        const Outcome r = run_in(scratch.path(), c.words, 0);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(read_file(scratch / "test.upl") == c.expected) << c.words.size() << " words";
    }

    // Without a template: nothing before the header, only the terminator after the stop line.
    fs::remove(scratch / "test.upl");
    const Outcome r = run_in(scratch.path(), {"TEST.ZIP", "-t", "/ex", "-y", "-j", "-p", "-sb", "6000"}, 0);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto d = decode_upl(read_file(scratch / "test.upl"));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    // 9000 bytes are 146 lines of 62. A part of size 6000 holds 82 of them, so the other 64 go
    // into a second part, and the checks below cover a full part and a short last one.
    ASSERT_EQ(d.parts.size(), 2u);
    for (const auto& p : d.parts) {
        EXPECT_TRUE(p.top_lines.empty());
        EXPECT_EQ(p.bottom_lines, std::vector<std::string>{"/ex"});
    }
}

// The streaming core refuses data that ends before the size it was given.
TEST(EncoderCore, DataEndingEarlyIsAReadFailure) {
    // Hands out 500 bytes in pieces as large as the caller asks for, then returns 0 as a source at
    // its end does.
    class Short : public ByteSource {
    public:
        std::size_t read(char* buf, std::size_t n) override {
            const std::size_t k = std::min<std::size_t>(n, left);
            std::fill(buf, buf + k, 'x');
            left -= k;
            return k;
        }
        std::size_t left = 500;
    } in;
    class Null : public ByteSink {
    public:
        void write(const char*, std::size_t n) override { written += n; }
        std::size_t written = 0;
    } out;
    Job job;
    // The plan promises 620 bytes, ten full lines, while the source has 500: eight lines and 4
    // bytes. Carrying on would give parts that do not match the counts in their headers, so
    // write_parts must throw.
    job.plan = plan_parts(62 * 10, 1000);
    job.names = make_names("TEST.ZIP");
    job.stamp = "5D914BC6";
    EXPECT_THROW(write_parts(job, in, out), ReadFailure);
}

// The program itself, started the way the command interpreter starts it.
TEST(EncoderProgram, RunsTheBatchLine) {
    ScratchFolder dir;
    write_file(dir / "format.def", read_file(kVectors / "format.def"));
    write_file(dir / "TEST.ZIP", read_file(kVectors / "cases" / "n5085" / "TEST.ZIP"));
    ASSERT_TRUE(set_mtime_utc(dir / "TEST.ZIP", 2026, 12, 17, 9, 30, 12));
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    // The shell leaves the line if cd fails, so the program cannot run in the wrong folder. On
    // Linux "nul" is an ordinary file name, which is why it turns up among the files expected
    // below.
    const std::string line = "cd '" + dir.path().string() + "' && TZ=UTC '" + program +
                             "' TEST.ZIP -t /ex -y -j -p -sb 6000 -tb format.def >> nul";
    // std::system returns a wait status, not the exit code, so WIFEXITED has to hold before
    // WEXITSTATUS means anything.
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(read_file(dir / "nul").empty());  // its messages went where the line sent them
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"TEST.ZIP", "format.def", "nul", "test.upl"}));

    const std::string upl = read_file(dir / "test.upl");
    EXPECT_NE(upl.find(" stop_7+. (TEST.P01/02) [5D914BC6]"), std::string::npos);
    // The same as the vector but for the time stamp's upper half.
    testkit::use_time_zone("UTC");
    // Repeats the work in this process on the same bytes, time and zone. Equal output shows that
    // the program hands its words to run() unchanged and, like the call here, leaves the date in
    // the stamp's upper half.
    ScratchFolder again;
    write_file(again / "format.def", read_file(kVectors / "format.def"));
    write_file(again / "TEST.ZIP", read_file(dir / "TEST.ZIP"));
    set_mtime_utc(again / "TEST.ZIP", 2026, 12, 17, 9, 30, 12);
    ASSERT_EQ(run_in(again.path(), command_words("TEST.ZIP", "6000"), 0).status, 0);
    EXPECT_TRUE(read_file(again / "test.upl") == upl);

    const int missing = std::system(("cd '" + dir.path().string() + "' && '" + program +
                                     "' GONE.ZIP -t /ex -y -j -p -sb 6000 -tb format.def > out.txt")
                                        .c_str());
    ASSERT_TRUE(WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(missing), 2);
    const std::string said = read_file(dir / "out.txt");
    // Searching backwards from offset 0 can match at the very start only, so this asks whether the
    // output begins with the banner.
    EXPECT_EQ(said.rfind(banner(), 0), 0u) << said;
    EXPECT_NE(said.find("'GONE.ZIP'"), std::string::npos) << said;
    // The test.upl here is the one from the first run. The failed run adds no file but out.txt,
    // which the shell made.
    EXPECT_EQ(folder_names(dir.path()),
              (std::set<std::string>{"TEST.ZIP", "format.def", "nul", "out.txt", "test.upl"}));
}

// --help and --version answer on standard output and end with status 0, whatever
// else the line holds; neither encodes anything.
TEST(EncoderProgram, HelpAndVersion) {
    ScratchFolder dir;
    write_file(dir / "TEST.ZIP", data_of_size(100));
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    struct Case {
        std::string args;
        std::string starts;
    };
    const std::vector<Case> cases = {
        {"--version", std::string(kProgramName) + " " + version() + "\n"},
        {"--help", "Usage: ulvex-7plus FILE"},
        {"TEST.ZIP -sb 6000 --help", "Usage: ulvex-7plus FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The two streams go to separate files, so an answer sent to standard error would show.
        // The shell creates both files even when nothing is written, so both are in the expected
        // names, and the absence of test.upl shows that nothing was encoded.
        const int status = std::system(
            ("cd '" + dir.path().string() + "' && '" + program + "' " + c.args + " > said 2> err").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(dir / "said").rfind(c.starts, 0), 0u) << read_file(dir / "said");
        EXPECT_EQ(read_file(dir / "err"), "");
        EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"TEST.ZIP", "err", "said"}));
    }
    // The --version case compares the program with version() itself and would pass whatever that
    // returns. This check makes sure the build supplied a real version.
    EXPECT_NE(version(), "unknown");
}

}  // namespace
}  // namespace ulvex::encoder
