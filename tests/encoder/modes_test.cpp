// SPDX-License-Identifier: GPL-3.0-or-later
// The 7PLUS command line of packet programs and scripts, every way of cutting
// and surrounding the parts, against the golden vectors of vectors/modes byte
// for byte: the files made (and no other), and the exit status.
#include "encoder/modes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"
#include "encoder/extract.hpp"
#include "encoder/made_list.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"
#include "test_support.hpp"

namespace ulvex::encoder {
namespace {

using testing_support::data_of_size;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

namespace fs = std::filesystem;

const fs::path kModes = fs::path(ULVEX_VECTORS_DIR) / "modes";
constexpr std::uint32_t kVectorDevice = 0xFE00;

std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
    }
    return names;
}

// An expected file: its name in the run's folder and where its bytes are kept.
struct Expected {
    std::string name;
    std::string from_case;  // vector case holding it ("" the run's own)
};

struct ModeCase {
    std::string name;
    std::vector<std::string> words;
    std::string input = "TEST.ZIP";  // "" none
    std::size_t size = 25000;        // made by the rule unless stored in the case folder
    int status = 0;
    std::vector<Expected> files;     // the files made
    std::vector<std::string> extra;  // other inputs copied from the case folder
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

std::vector<Expected> parts_of(const std::string& from, std::initializer_list<const char*> names) {
    std::vector<Expected> out;
    for (const char* n : names) out.push_back({n, from});
    return out;
}

std::vector<Expected> numbered(const std::string& from, unsigned count, const std::string& stem = "test") {
    std::vector<Expected> out;
    for (unsigned k = 1; k <= count; ++k) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".p%02x", k);
        out.push_back({stem + ext, from});
    }
    return out;
}

const std::vector<std::string> kSend = {"-send", "sp IK0ABC @ I0XYZ"};

// clang-format off
const std::vector<ModeCase> kCases = {
    {"m_default", {"TEST.ZIP"}, "TEST.ZIP", 25000, 0, numbered("m_default", 3), {}},
    {"m_sp3", {"TEST.ZIP", "-sp", "3"}, "TEST.ZIP", 25000, 0, numbered("m_sp3", 3), {}},
    {"m_s30", {"TEST.ZIP", "-s", "30"}, "TEST.ZIP", 25000, 0, numbered("m_s30", 14), {}},
    {"m_sb3000", {"TEST.ZIP", "-sb", "3000"}, "TEST.ZIP", 25000, 0, numbered("m_sb3000", 11), {}},
    {"m_before", {"-sb", "5120", "TEST.ZIP"}, "TEST.ZIP", 25000, 0, numbered("m_before", 6), {}},
    {"m_one", {"TEST.ZIP"}, "TEST.ZIP", 240, 0, parts_of("m_one", {"test.7pl"}), {}},
    {"m_sp3_small", {"TEST.ZIP", "-sp", "3"}, "TEST.ZIP", 240, 0, numbered("m_sp3_small", 2), {}},
    {"m_sbjoined", {"TEST.ZIP", "-sb6000"}, "TEST.ZIP", 25000, 0, numbered("m_default", 3), {}},
    {"m_r_list", {"TEST.ZIP", "-sb", "3000", "-r", "2-3,1"}, "TEST.ZIP", 25000, 0, numbered("m_sb3000", 3), {}},
    {"m_r_open", {"TEST.ZIP", "-sb", "3000", "-r", "10-"}, "TEST.ZIP", 25000, 0, parts_of("m_sb3000", {"test.p0a", "test.p0b"}), {}},
    {"m_r_upto", {"TEST.ZIP", "-sb", "3000", "-r", "-2"}, "TEST.ZIP", 25000, 0, numbered("m_sb3000", 2), {}},
    {"m_r_mixed", {"TEST.ZIP", "-sb", "3000", "-r", "5,0x0b,7-6"}, "TEST.ZIP", 25000, 0,
     parts_of("m_sb3000", {"test.p05", "test.p06", "test.p07", "test.p0b"}), {}},
    {"m_r_j", {"TEST.ZIP", "-sb", "3000", "-r", "2-3", "-j"}, "TEST.ZIP", 25000, 0, parts_of("m_r_j", {"test.upl"}), {}},
    {"m_j", {"TEST.ZIP", "-sb", "6000", "-j"}, "TEST.ZIP", 25000, 0, parts_of("m_j", {"test.upl"}), {}},
    {"m_p", {"TEST.ZIP", "-sb", "6000", "-p"}, "TEST.ZIP", 25000, 0, numbered("m_p", 5), {}},
    {"m_t", {"TEST.ZIP", "-sb", "6000", "-t", "/ex"}, "TEST.ZIP", 25000, 0, numbered("m_t", 5), {}},
    {"m_tb", {"TEST.ZIP", "-sb", "6000", "-tb", "format.def"}, "TEST.ZIP", 25000, 0, numbered("m_tb", 5), {"m_tb/format.def"}},
    // -t with a template keeps the template's bottom before the line (see below).
    {"m_tb_t", {"TEST.ZIP", "-sb", "6000", "-tb", "format.def", "-t", "/ex"}, "TEST.ZIP", 25000, 0, numbered("m_tb_t", 5), {"format.def"}},
    {"m_tbbare_t", {"TEST.ZIP", "-sb", "6000", "-tb", "-t", "/ex"}, "TEST.ZIP", 25000, 0, numbered("m_tb", 5), {"m_tb/format.def"}},
    {"m_namedef", {"TEST.ZIP", "-sb", "6000", "-tb"}, "TEST.ZIP", 25000, 0, parts_of("m_namedef", {"test.upl"}), {"TEST.def"}},
    {"m_send", {"TEST.ZIP", "-sb", "6000", "-send", "sp IK0ABC @ I0XYZ"}, "TEST.ZIP", 25000, 0, numbered("m_send", 5), {}},
    {"m_send2", {"TEST.ZIP", "-sb", "6000", "-send2", "sp IK0ABC @ I0XYZ"}, "TEST.ZIP", 25000, 0, numbered("m_send2", 5), {}},
    {"m_send_t", {"TEST.ZIP", "-sb", "6000", "-send", "sp IK0ABC @ I0XYZ", "-t", "/ex"}, "TEST.ZIP", 25000, 0, numbered("m_send_t", 5), {}},
    {"m_long", {"Radio_Logbook_2026.backup.zip", "-sb", "6000"}, "Radio_Logbook_2026.backup.zip", 25000, 0, numbered("m_long", 5, "radio_lo"), {}},
    {"m_long_sp", {"my photo archive.tar.gz", "-sp", "2", "-send", "sp IK0ABC @ I0XYZ", "-t", "/ex"}, "my photo archive.tar.gz", 240, 0,
     numbered("m_long_sp", 2, "my_photo"), {}},
    {"m_noext", {"test"}, "test", 240, 0, parts_of("m_noext", {"test.7pl"}), {}},
    {"m_upper", {"TEST.ZIP", "-SB", "3000"}, "TEST.ZIP", 25000, 0, numbered("m_sb3000", 11), {}},
    {"m_upper2", {"-SB", "6000", "-J", "-P", "-T", "/ex", "-SEND2", "sp IK0ABC @ I0XYZ", "TEST.ZIP"}, "TEST.ZIP", 25000, 0,
     parts_of("m_upper2", {"test.upl"}), {}},
    {"m_outdir", {"TEST.ZIP", "out"}, "TEST.ZIP", 240, 0, parts_of("m_outdir", {"out/test.7pl"}), {"out/"}},
    {"m_sim", {"TEST.ZIP", "-sb", "6000", "-sim"}, "TEST.ZIP", 25000, 0, parts_of("m_sim", {"7plus.fls"}), {}},
    {"m_fls", {"TEST.ZIP", "-sp", "2", "-#"}, "TEST.ZIP", 240, 0, parts_of("m_fls", {"test.p01", "test.p02", "7plus.fls"}), {}},
    // A joined file of parts given by name is not encoded over the parts it
    // would be cut into (the classic program writes test.p01 ... over them):
    // refused, nothing written.
    {"m_upl_in", {"test.upl"}, "", 0, 2, {}, {"m_j/test.upl"}},
    {"m_upl_in_p02", {"test.p02"}, "", 0, 2, {}, {"m_default/test.p02"}},
    {"f_parts", {"TEST.ZIP", "-sp", "404"}, "TEST.ZIP", 25000, 8, {}, {}},
    {"f_range", {"TEST.ZIP", "-sb", "3000", "-r", "12"}, "TEST.ZIP", 25000, 1, {}, {}},
    {"f_empty", {"TEST.ZIP"}, "TEST.ZIP", 0, 20, {}, {}},
    {"f_missing", {"TEST.ZIP", "-sb", "6000"}, "", 0, 2, {}, {}},
    {"f_nodir", {"TEST.ZIP", "3000"}, "TEST.ZIP", 25000, 1, {}, {}},
    {"f_notpl", {"TEST.ZIP", "-sb", "6000", "-tb", "nothere.def"}, "TEST.ZIP", 25000, 2, {}, {}},
};
// clang-format on

// What ours writes where the classic program differs on purpose: with both a
// template and -t, the template's bottom stays before the line of -t (Ulvex's
// job relies on it: its messages end with the template's bottom, then /ex).
std::string expected_bytes(const ModeCase& c, const Expected& e) {
    std::string bytes = read_file(kModes / "cases" / e.from_case / e.name);
    if (c.name == "m_tb_t") bytes.insert(bytes.size() - 4, " \n73 de IK0ABC\n");
    return bytes;
}

class ModeVectors : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override { testkit::use_time_zone("UTC"); }
};

TEST_P(ModeVectors, MakesTheVectorsFiles) {
    const ModeCase& c = GetParam();
    ScratchFolder scratch;
    std::set<std::string> before;
    if (!c.input.empty()) {
        const fs::path stored = kModes / "cases" / c.name / c.input;
        const std::string bytes = fs::exists(stored) ? read_file(stored) : data_of_size(c.size);
        ASSERT_EQ(bytes.size(), c.size);
        write_file(scratch / c.input, bytes);
        ASSERT_TRUE(testkit::set_mtime_utc(scratch / c.input, 2026, 12, 17, 9, 30, 12));
    }
    for (const std::string& extra : c.extra) {
        if (extra.back() == '/') {
            fs::create_directory(scratch / extra);
            continue;
        }
        const fs::path from = extra.find('/') == std::string::npos ? kModes / "cases" / c.name / extra
                                                                   : kModes / "cases" / extra;
        write_file(scratch / from.filename(), read_file(from));
        ASSERT_TRUE(testkit::set_mtime_utc(scratch / from.filename(), 2026, 12, 17, 9, 30, 12));
    }
    before = files_under(scratch.path());

    MessageText out;
    std::vector<std::string> notes;
    Context context{scratch.path(), kVectorDevice};
    context.note = [&](const std::string& n) { notes.push_back(n); };
    const int status = run(c.words, out, context);
    EXPECT_EQ(status, c.status) << out.text();

    std::set<std::string> made = files_under(scratch.path()), expected_names;
    for (const auto& name : before) made.erase(name);
    for (const auto& e : c.files) expected_names.insert(e.name);
    EXPECT_EQ(made, expected_names) << out.text();
    for (const auto& e : c.files) {
        if (!fs::exists(scratch / e.name)) continue;
        EXPECT_TRUE(read_file(scratch / e.name) == expected_bytes(c, e))
            << e.name << " differs from " << e.from_case << "/" << e.name;
    }
    // A value joined to its option is passed over, as the classic program
    // does, but said on standard error.
    if (c.name == "m_sbjoined") {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("'-sb 6000'"), std::string::npos) << notes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ModeVectors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModeCase>& each) { return each.param.name; });

// `NAME` beside the parts of NAME rebuilds the file from them.
TEST(AutomaticMode, NameBesideItsPartsDecodesThem) {
    testkit::use_time_zone("UTC");
    ScratchFolder scratch;
    for (const char* p : {"test.p01", "test.p02", "test.p03"})
        write_file(scratch / p, read_file(kModes / "cases" / "m_default" / p));
    Options o = parse_command_line({"test"});
    const Choice choice = choose_action(o, scratch.path());
    ASSERT_EQ(choice.action, Action::decode);
    EXPECT_EQ(choice.inputs, (std::vector<std::string>{"test.p01", "test.p02", "test.p03"}));

    std::vector<std::string> words = {"--decode", "--output", scratch.path().string()};
    for (const auto& i : choice.inputs) words.push_back((scratch / i).string());
    std::ostringstream out, err;
    EXPECT_EQ(run_decode(words, out, err), 0) << err.str();
    EXPECT_TRUE(read_file(scratch / "TEST.ZIP") == data_of_size(25000));
}

TEST(AutomaticMode, WhatEachNameIsTakenFor) {
    ScratchFolder scratch;
    write_file(scratch / "photo", "a file without extension");
    write_file(scratch / "foto.p01", " go_7+. 001 of 002 FOTO.JPG\n");
    write_file(scratch / "foto.p02", " go_7+. 002 of 002 FOTO.JPG\n");
    write_file(scratch / "old.cab", "a cabinet, not a correction");
    write_file(scratch / "new.c01", " go_text. NEW.COR\n");
    write_file(scratch / "new.e01", " go_text. NEW.ERR\n");
    write_file(scratch / "old.e02", "not a report");
    struct Case {
        std::vector<std::string> words;
        Action action;
    };
    const std::vector<Case> cases = {
        {{"photo"}, Action::encode},
        {{"foto"}, Action::decode},
        {{"foto.p01"}, Action::decode},
        {{"foto.7pl"}, Action::decode},
        {{"nothing"}, Action::not_found},
        {{"foto.p02"}, Action::encode},  // refused by the encoder: it holds parts
        {{"notes.txt"}, Action::encode},
        {{"foto.err"}, Action::make_corrections},
        {{"foto.err", "-j"}, Action::join_reports},
        {{"new.e01"}, Action::make_corrections},
        {{"new.e01", "-j"}, Action::join_reports},
        {{"old.e02"}, Action::encode},
        {{"foto.cor"}, Action::apply_corrections},
        {{"new.c01"}, Action::apply_corrections},
        {{"old.cab"}, Action::encode},
        {{"foto.7ix"}, Action::report_again},
        {{"foto.7mf"}, Action::kept_data},
        {{"mail.x"}, Action::extract},
        {{"mail.txt", "-x"}, Action::extract},
        {{"TEST.ZIP", "-sysop"}, Action::decode},
        {{"TEST.ZIP", "-c"}, Action::correct_from_index},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_action(parse_command_line(c.words), scratch.path()).action, c.action) << c.words[0];
    }
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

const fs::path kExtract = fs::path(ULVEX_VECTORS_DIR) / "receiving" / "cases" / "f_extract";

// -x: the parts, reports and correction files of a dump, each into its file,
// byte for byte as the vectors hold them; with a filter only those it names.
TEST(ExtractVectors, TakesTheFilesOutOfADump) {
    struct Case {
        std::string step, dump;
        std::optional<std::string> filter;
        std::set<std::string> files;
    };
    const std::vector<Case> cases = {
        {"3_extract",
         "dump1.txt",
         std::nullopt,
         {"my_photo.p01", "my_photo.p02", "readme.7pl", "test.cor", "test.e01", "test.err"}},
        {"5_extract_filtered", "dump1.txt", "p0", {"my_photo.p01", "my_photo.p02"}},
        {"6_extract_broken", "dump2.txt", std::nullopt, {"my_photo.p02", "readme.7pl"}},
        // A " go_text." line of a plain text: the classic program crashes;
        // ours passes it over and takes nothing out.
        {"7_extract_plain_text_marker", "dump3.txt", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ScratchFolder scratch;
        write_file(scratch / c.dump, read_file(kExtract / "2_make_dump" / c.dump));
        MessageText out;
        EXPECT_EQ(extract(c.dump, c.filter, out, scratch.path()), 0) << out.text();
        std::set<std::string> made = files_under(scratch.path());
        made.erase(c.dump);
        EXPECT_EQ(made, c.files) << out.text();
        for (const auto& name : c.files) {
            if (!fs::exists(scratch / name)) continue;
            EXPECT_TRUE(read_file(scratch / name) == read_file(kExtract / c.step / name)) << name;
        }
    }
    ScratchFolder empty;
    MessageText out;
    EXPECT_EQ(extract("missing.txt", std::nullopt, out, empty.path()), kExitNoFile);
}

// Every file a run makes (part files, the joined file, the list of -#  and of
// -sim, the messages of -q, the files -x takes out) is in the list of the
// program that runs the encoder, by its identity, under its own name, has the
// permissions the umask gives, and no temporary name is left beside it.
TEST(MadeFiles, EveryOutputIsListedByIdentityWithTheUmasksPermissions) {
    struct Case {
        std::string what;
        std::vector<std::string> words;  // empty: -x of dump1.txt
        std::set<std::string> files;
    };
    const std::vector<Case> cases = {
        {"parts",
         {"TEST.ZIP", "-sb", "6000", "-#"},
         {"test.p01", "test.p02", "test.p03", "test.p04", "test.p05", "7plus.fls"}},
        {"joined", {"TEST.ZIP", "-j", "-sb", "6000"}, {"test.upl"}},
        {"simulated", {"TEST.ZIP", "-sim", "-sb", "6000"}, {"7plus.fls"}},
        {"quiet", {"TEST.ZIP", "-q", "-sb", "20000"}, {"test.p01", "test.p02", "7plus.out"}},
        {"taken out", {}, {"my_photo.p01", "my_photo.p02", "readme.7pl", "test.cor", "test.e01", "test.err"}},
    };
    // The umask as the process has it (the encoder reads it once a run).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        write_file(scratch / kMadeListName, "");
        MessageText out;
        std::string input;
        if (c.words.empty()) {
            input = "dump1.txt";
            write_file(scratch / input, read_file(kExtract / "2_make_dump" / input));
            ASSERT_EQ(extract(input, std::nullopt, out, scratch.path()), 0) << out.text();
        } else {
            input = "TEST.ZIP";
            write_file(scratch / input, data_of_size(25000));
            ASSERT_EQ(run(c.words, out, Context{scratch.path(), kVectorDevice}), 0) << out.text();
        }
        std::set<std::string> made = files_under(scratch.path());
        made.erase(input);
        made.erase(kMadeListName);
        EXPECT_EQ(made, c.files) << out.text();
        const auto listed = parse_made_list(read_file(scratch / kMadeListName));
        for (const auto& name : made) {
            struct stat st {};
            ASSERT_EQ(::stat((scratch / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
            const bool in_list = std::any_of(listed.begin(), listed.end(), [&](const MadeEntry& e) {
                return e.name == name && e.dev == st.st_dev && e.ino == st.st_ino;
            });
            EXPECT_TRUE(in_list) << name;
        }
    }
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// Before a file is replaced, the question (on a terminal): no stops with 10
// and keeps that file and every later one; the parts before it stay; "a"
// replaces all without asking again.
TEST(ExistingParts, TheAnswerDecides) {
    testkit::use_time_zone("UTC");
    for (const char answer : {'n', 'a', 'y'}) {
        SCOPED_TRACE(answer);
        ScratchFolder scratch;
        write_file(scratch / "TEST.ZIP", data_of_size(25000));
        ASSERT_TRUE(testkit::set_mtime_utc(scratch / "TEST.ZIP", 2026, 12, 17, 9, 30, 12));
        write_file(scratch / "test.p02", "an older part\n");
        write_file(scratch / "test.p03", "another older part\n");
        MessageText out;
        Context context{scratch.path(), kVectorDevice};
        std::vector<std::string> asked;
        context.ask = [&](const std::string& q) {
            asked.push_back(q);
            return answer;
        };
        const int status = run({"TEST.ZIP"}, out, context);
        const fs::path vectors = kModes / "cases" / "m_default";
        EXPECT_TRUE(read_file(scratch / "test.p01") == read_file(vectors / "test.p01"));
        if (answer == 'n') {
            EXPECT_EQ(status, kExitDeclined);
            EXPECT_EQ(read_file(scratch / "test.p02"), "an older part\n");
            EXPECT_EQ(read_file(scratch / "test.p03"), "another older part\n");
            EXPECT_EQ(asked.size(), 1u);
        } else {
            EXPECT_EQ(status, kExitOk) << out.text();
            EXPECT_TRUE(read_file(scratch / "test.p02") == read_file(vectors / "test.p02"));
            EXPECT_TRUE(read_file(scratch / "test.p03") == read_file(vectors / "test.p03"));
            EXPECT_EQ(asked.size(), answer == 'a' ? 1u : 2u);
        }
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked[0].find("'test.p02'"), std::string::npos) << asked[0];
        // Nothing else: no temporary file left.
        EXPECT_EQ(files_under(scratch.path()),
                  (std::set<std::string>{"TEST.ZIP", "test.p01", "test.p02", "test.p03"}));
    }
}

// A part that cannot be written (a folder of its name) ends the run with 1;
// the parts before it stay, nothing half-written or temporary is left.
TEST(ExistingParts, APartThatCannotBeWritten) {
    ScratchFolder scratch;
    write_file(scratch / "TEST.ZIP", data_of_size(25000));
    fs::create_directory(scratch / "test.p02");
    MessageText out;
    EXPECT_EQ(run({"TEST.ZIP"}, out, Context{scratch.path(), 0}), kExitWriteError);
    EXPECT_NE(out.text().find("'test.p02'"), std::string::npos) << out.text();
    EXPECT_EQ(files_under(scratch.path()), (std::set<std::string>{"TEST.ZIP", "test.p01"}));
}

// The file being encoded is never an output: FILE named like one of its parts
// in a form that is not a received part is refused before anything is written.
TEST(ExistingParts, TheFileItselfIsNeverReplaced) {
    ScratchFolder scratch;
    write_file(scratch / "test.p01", data_of_size(300));  // not a part: no 7PLUS header
    MessageText out;
    EXPECT_EQ(run({"test.p01", "-sp", "2"}, out, Context{scratch.path(), 0}), kExitNoFile);
    EXPECT_TRUE(read_file(scratch / "test.p01") == data_of_size(300));
    EXPECT_EQ(files_under(scratch.path()), (std::set<std::string>{"test.p01"}));
}

}  // namespace
}  // namespace ulvex::encoder
