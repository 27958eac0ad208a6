// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/channels.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/errors.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;
using platform::DosFs;
using namespace std::string_literals;

using testing_support::error_of;

// A scratch start directory <tmp>/winpack with an `upload` folder; drive
// variables come from `env`.
class ChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start = root / "winpack";
        fs::create_directories(start / "upload");
        reset();
    }
    // Closes whatever a test left open before the scratch folder is removed.
    void TearDown() override { ch.reset(); }
    // Starts afresh with the present content of `env`; a test that sets a drive variable calls it
    // afterwards. The old Channels goes first because it was made on the DosFs that is replaced
    // next.
    void reset() {
        ch.reset();
        // The pointer returned points into the string in `env` and holds as long as that entry
        // isn't changed or removed.
        dos = std::make_unique<DosFs>(start, [this](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        ch = std::make_unique<Channels>(*dos);
    }
    // Binary, so that CR, LF and Ctrl-Z go out as given. The stream is a temporary that closes at
    // the end of the statement, so the bytes are in the file before a channel opens it.
    void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing_support::ScratchFolder scratch{"channels"};
    // Made from `scratch`, so it has to be declared after it: members are set up in the order of
    // their declaration.
    const fs::path root = scratch.path();
    fs::path start;
    std::map<std::string, std::string> env;
    std::unique_ptr<DosFs> dos;
    std::unique_ptr<Channels> ch;
};

TEST_F(ChannelsTest, ReadLineTable) {
    struct Case {
        std::string bytes;
        std::vector<Text> lines;
    };
    // Lengths on either side of a block's end: after 511 bytes the CR is the last byte of a
    // 512-byte block and its LF the first of the next, and after 510 both still fit.
    const std::string a511(511, 'a'), a510(510, 'a');
    // These are control bytes that a line keeps. NUL, LF, CR and Ctrl-Z are left out, as they have
    // a meaning of their own.
    const std::string ctl =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1B";
    const std::string b600(600, 'b');
    // A CR ends the line and takes one LF with it, even with a NUL between them. An LF alone is
    // data, a NUL is dropped and a Ctrl-Z ends the data wherever it stands. So "x\r\r\n" is two
    // lines: the first CR has no LF after it, and the second ends an empty line.
    const Case cases[] = {
        {"", {}},
        {"\x1A", {}},
        {"abc\r\n\x1Amore\r\n", {"abc"}},
        {"abc", {"abc"}},
        {"abc\r\ndef", {"abc", "def"}},
        {"x\r\r\n", {"x", ""}},
        {"x\ny\r\n", {"x\ny"}},
        {"\nx\r\n", {"\nx"}},
        {"a\n\rb\r\n", {"a\n\rb"}},          // CR right after a lone LF is data
        {"a\n\rb\rc\r\n", {"a\n\rb", "c"}},  // ... and the next CR ends the line
        {"a\n\0\rb\r\n"s, {"a\n", "b"}},     // a dropped NUL between them separates them
        {"a\rb", {"a", "b"}},                // the byte after the CR starts the next line
        {"a\r\0b\r\n"s, {"a", "b"}},
        {"a\0b\0\r\n"s, {"ab"}},
        {"\r\n\r\n", {"", ""}},
        {"/ex\r\nline", {"/ex", "line"}},
        {"\xE1\x9C\xFF\r\n", {"\xE1\x9C\xFF"}},
        {a511 + "\r\nz", {a511, "z"}},    // CR LF across the end of a 512-byte block
        {a511 + "\rz\r\n", {a511, "z"}},  // a CR ending the block, no LF after it
        {a510 + "\r\nz", {a510, "z"}},    // CR LF ending the block
        {a510 + "\r\x1Az", {a510}},       // a CR, then the end of the data
        {a510 + "\rz", {a510, "z"}},
        {"ab\r" + a511 + "\r\n", {"ab", a511}},  // a line that goes on into the next block
        {b600 + "\r\n" + b600, {b600, b600}},
        {"long line\r\nx\r\n", {"long line", "x"}},  // a shorter line after a longer one
        // Control bytes that are ordinary data, beside those that are not.
        {ctl + ctl + "\r\n", {ctl + ctl}},
        {ctl + "\0"s + ctl + "\n" + ctl + "\x1A" + ctl, {ctl + ctl + "\n" + ctl}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << i++);
        // Each line returned afresh, and each read into one text kept from line to line.
        for (const bool into : {false, true}) {
            // Channel 1 is still open from the round before, and opening it again would give error
            // 55.
            ch->close_all();
            write(start / "in.txt", c.bytes);
            ch->open_input("IN.TXT", 1);
            std::vector<Text> lines;
            // The text isn't empty at the start, so a read that appended to it instead of
            // replacing it would show in the first line.
            Text line = "left over from before";
            // The end has to be asked for before each read, because reading past it is an error
            // and not an empty line.
            while (!ch->end_of_data(1)) {
                if (into) {
                    ch->read_line(1, line);
                    lines.push_back(line);
                } else {
                    lines.push_back(ch->read_line(1));
                }
            }
            EXPECT_EQ(lines, c.lines) << (into ? "read into one text" : "returned");
            EXPECT_TRUE(ch->end_of_data(1));
            // The end stays the end: asking again changes nothing, and both forms of read_line
            // give error 62.
            EXPECT_EQ(error_of([&] { ch->read_line(1, line); }), 62);
            EXPECT_EQ(error_of([&] { ch->read_line(1); }), 62);
        }
    }
}

TEST_F(ChannelsTest, ALineOfMoreThan32767BytesGivesError14) {
    // 32767 bytes is the longest line that can be read, and the CR LF isn't counted. The second
    // line is one byte longer.
    write(start / "in.txt", std::string(32767, 'a') + "\r\n" + std::string(32768, 'b') + "\r\n");
    ch->open_input("IN.TXT", 1);
    Text line;
    ch->read_line(1, line);
    EXPECT_EQ(line, std::string(32767, 'a'));
    EXPECT_EQ(error_of([&] { ch->read_line(1, line); }), 14);
}

TEST_F(ChannelsTest, ReadFieldTable) {
    struct Case {
        std::string bytes;
        Text field;
        Text rest;  // what the next read_line gives; "<end>" at the end of the data
    };
    // A field ends at a comma or a CR, and outside quotes the spaces around it are dropped, as is
    // an LF. Within quotes commas, spaces and line ends are kept. After the closing quote, spaces
    // and one comma or line end are passed over: from "a,b" in quotes, two spaces and ",x" the
    // field is a,b and x is left.
    const Case cases[] = {
        {"abc\r\ndef", "abc", "def"},
        {"abc\ndef\r\n", "abcdef", "<end>"},
        {"abc\n\n\rdef,x", "abcdef", "x"},
        {"  abc  ,x", "abc", "x"},
        {"\r\nabc", "", "abc"},
        {",x", "", "x"},
        {"\"a,b\"", "a,b", "<end>"},
        {"\"a,b\"  ,x", "a,b", "x"},
        {"\"a\r\nb\"\r\nx", "a\r\nb", "x"},
        {"\" ab \"", " ab ", "<end>"},
        {"\"abc", "abc", "<end>"},
        {"\"abc\"x", "abc", "x"},
        {"\"abc\"\rx", "abc", "x"},
        {"\tab12,remark", "ab12", "remark"},
        {"ab12, remark", "ab12", " remark"},
        {"ab 12 \r\n", "ab 12", "<end>"},
        {"a\0b,c"s, "ab", "c"},
        {"\0 \0abc\0,"s, "abc", "<end>"},
        {"abc\rdef", "abc", "def"},
        {"abc\x1Azzz", "abc", "<end>"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << i++);
        ch->close_all();
        write(start / "ulvex.cfg", c.bytes);
        ch->open_input("ulvex.cfg", 1);
        EXPECT_EQ(ch->read_field(1), c.field);
        // The end is asked for first, since read_line would give error 62 there. What is left
        // shows exactly how far read_field went.
        EXPECT_EQ(ch->end_of_data(1) ? Text("<end>") : ch->read_line(1), c.rest);
    }
    // No data before the field: an empty file, only spaces, a Ctrl-Z first.
    for (const std::string bytes : {"", "    ", "\x1Azzz", " \x1A"}) {
        ch->close_all();
        write(start / "ulvex.cfg", bytes);
        ch->open_input("ulvex.cfg", 1);
        // Having no data is not the same as an empty field: ",x" gives an empty text without an
        // error, while here nothing but spaces comes before the end.
        EXPECT_EQ(error_of([&] { ch->read_field(1); }), 62) << bytes;
    }
}

TEST_F(ChannelsTest, PrintingFollowsTheZoneRuleOnTheChannelColumn) {
    struct Item {
        Text text;
        Separator sep;
    };
    struct Case {
        std::vector<Item> items;
        std::string file;
    };
    const Text c300(300, 'c');
    // Zones are 14 columns wide, and next_zone fills with spaces up to the next one. After "abc"
    // that takes 11 spaces, and after the 23 characters of "File uploaded by IK1ABC" it takes 5,
    // up to 28. A text that ends right at a zone, as the one of 28 characters does, gets a whole
    // zone of 14.
    const Case cases[] = {
        {{}, ""},
        {{{"", Separator::end_line}}, "\r\n"},
        {{{" ", Separator::end_line}}, " \r\n"},
        {{{"abc", Separator::next_zone}, {"x", Separator::end_line}}, "abc" + std::string(11, ' ') + "x\r\n"},
        {{{"", Separator::next_zone}, {"x", Separator::none}}, std::string(14, ' ') + "x"},
        {{{"File uploaded by ", Separator::none}, {"IK1ABC", Separator::next_zone}, {"d", Separator::none}},
         "File uploaded by IK1ABC" + std::string(5, ' ') + "d"},
        {{{"File uploaded by ", Separator::none}, {"IK1ABCDEFGH", Separator::next_zone}},
         "File uploaded by IK1ABCDEFGH" + std::string(14, ' ')},
        // Only bytes of 0x20 and above count; a CR starts the count again.
        {{{"\x01\x02zz", Separator::next_zone}}, "\x01\x02zz" + std::string(12, ' ')},
        {{{"xxxxx\rab", Separator::next_zone}}, "xxxxx\rab" + std::string(12, ' ')},
        {{{"ab\r\n", Separator::none}, {"c", Separator::next_zone}}, "ab\r\nc" + std::string(13, ' ')},
        // The column is kept modulo 256: 300 counts as 44.
        {{{c300, Separator::next_zone}}, c300 + std::string(12, ' ')},
        {{{"a", Separator::end_line}, {"b", Separator::next_zone}}, "a\r\nb" + std::string(13, ' ')},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << i++);
        // The file has content already, so each case also shows that opening for output empties
        // it.
        write(start / "out.txt", "old content");
        ch->open_output("out.txt", 4);
        for (const auto& item : c.items) ch->print_text(4, item.text, item.sep);
        // Short output is still in the channel's buffer, so the file can be read only after the
        // close.
        ch->close(4);
        EXPECT_EQ(contents(start / "out.txt"), c.file);
    }
}

// How far the program has read the file at `p`, from the kernel's view of its
// open descriptor; -1 when it is not open.
long read_position(const fs::path& p) {
    // Looks through the process's own descriptors for one whose link names the file. The
    // comparison is of the whole path, so `p` must be written as the kernel gives it, absolute and
    // without links.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // With an error code a descriptor that can't be read as a link gives an empty path, which
        // doesn't match, instead of an exception.
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) != p) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        long pos = -1;
        // Goes through the words of the descriptor's record until the one before the position.
        while (info >> key)
            if (key == "pos:" && info >> pos) return pos;
    }
    return -1;
}

TEST_F(ChannelsTest, InputIsReadInBlocksOf512) {
    if (!fs::exists("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc here";
    write(start / "in.txt", std::string(600, 'a') + "\r\n" + std::string(598, 'b'));
    ch->open_input("in.txt", 1);
    // Opening reads nothing. The first block is fetched when the end of data is asked for, because
    // that can't be answered without looking at a byte.
    EXPECT_EQ(read_position(start / "in.txt"), 0);
    EXPECT_FALSE(ch->end_of_data(1));
    EXPECT_EQ(read_position(start / "in.txt"), 512);
    EXPECT_EQ(ch->read_line(1), std::string(600, 'a'));
    // The first line takes 602 bytes with its CR LF, so it runs into the second block, and the
    // position moves by a whole block and not to the end of the line.
    EXPECT_EQ(read_position(start / "in.txt"), 1024);
    EXPECT_EQ(ch->read_line(1), std::string(598, 'b'));
    // The file has 600 + 2 + 598 = 1200 bytes, so the third block is a short one.
    EXPECT_EQ(read_position(start / "in.txt"), 1200);
    EXPECT_TRUE(ch->end_of_data(1));
}

TEST_F(ChannelsTest, OutputIsWrittenInBlocksOf512AndCompletedOnClose) {
    ch->open_output("upload\\big.txt", 2);
    ch->print_text(2, Text(1000, 'x'), Separator::none);
    // Of the 1000 bytes one full block is on disk and 488 wait in the buffer. The line end makes
    // them 490, still short of a block, so the size stays at 512 until the close.
    EXPECT_EQ(fs::file_size(start / "upload" / "big.txt"), 512u);
    ch->print_text(2, "", Separator::end_line);
    EXPECT_EQ(fs::file_size(start / "upload" / "big.txt"), 512u);
    ch->close_all();
    EXPECT_EQ(contents(start / "upload" / "big.txt"), Text(1000, 'x') + "\r\n");
    EXPECT_FALSE(ch->is_open(2));
}

TEST_F(ChannelsTest, NewFilesGetMode0666LessTheUmaskAndKeepTheirNamesCase) {
    // The mask 027 takes writing from the group and everything from others: 0666 becomes 0640. It
    // holds for the whole process, so it is put back as soon as the file is made.
    mode_t old = ::umask(027);
    ch->open_output("Upload\\Format.Def", 4);
    ch->close(4);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((start / "upload" / "Format.Def").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // An existing entry that differs only in case is reused.
    ch->open_output("UPLOAD\\FORMAT.DEF", 4);
    ch->print_text(4, "@@top", Separator::end_line);
    ch->close(4);
    EXPECT_EQ(contents(start / "upload" / "Format.Def"), "@@top\r\n");
    EXPECT_FALSE(fs::exists(start / "upload" / "FORMAT.DEF"));

    // The message-name extension shows on disk as its look-alikes.
    ch->open_output("17093012.&\x9C&", 6);
    ch->close(6);
    EXPECT_TRUE(fs::exists(start / "17093012.&\xC2\xA3&"));
}

TEST_F(ChannelsTest, ANewFileIsToldByItsIdentityBeforeItHasItsName) {
    std::optional<FileId> told;
    bool named_when_told = true;
    // The function is called while the file exists without its name, so a caller can note the
    // identity first and recognise the file later, even if the program stops in between.
    ch->create_output("made.txt", 3, [&](const FileId& id) {
        told = id;
        // symlink_status looks at the name itself, so a link that leads nowhere would count as a
        // name too.
        named_when_told = fs::exists(fs::symlink_status(start / "made.txt"));
    });
    ch->print_text(3, "whole", Separator::end_line);
    ch->close(3);
    ASSERT_TRUE(told.has_value());
    EXPECT_FALSE(named_when_told);
    // The file that has the name in the end is the one told of, not a copy.
    EXPECT_EQ(id_of(start / "made.txt"), told);
    EXPECT_EQ(contents(start / "made.txt"), "whole\r\n");
    // A name taken meanwhile is never written over; the file told of is gone.
    write(start / "taken.txt", "the operator's");
    // Unlike open_output, which empties a file that exists, create_output refuses a name already
    // in use, with error 70.
    EXPECT_EQ(error_of([&] {
                  ch->create_output("taken.txt", 3, [&](const FileId&) { write(start / "late.txt", "x"); });
              }),
              70);
    EXPECT_EQ(contents(start / "taken.txt"), "the operator's");
}

TEST_F(ChannelsTest, ChannelNumbersModesAndConflicts) {
    write(start / "a.txt", "abc\r\n");
    // Error 52 stands for a channel number outside 1 to 255, an empty name on opening, and a
    // channel that is not open.
    EXPECT_EQ(error_of([&] { ch->open_input("a.txt", 0); }), 52);
    EXPECT_EQ(error_of([&] { ch->open_output("b.txt", 256); }), 52);
    EXPECT_EQ(error_of([&] { ch->open_input("", 1); }), 52);
    EXPECT_EQ(error_of([&] { ch->print_text(0, "x", Separator::none); }), 52);
    EXPECT_EQ(error_of([&] { ch->print_text(3, "x", Separator::none); }), 52);
    EXPECT_EQ(error_of([&] { ch->read_line(3); }), 52);
    EXPECT_EQ(error_of([&] { ch->read_field(256); }), 52);
    EXPECT_EQ(error_of([&] { ch->end_of_data(3); }), 52);

    ch->open_input("a.txt", 1);
    ch->open_input("A.TXT", 5);  // reading the same file twice is allowed
    // The channel is looked at before the file: b.txt doesn't exist yet, but the answer is 55 for
    // the channel in use and not 53.
    EXPECT_EQ(error_of([&] { ch->open_input("b.txt", 1); }), 55);
    // A file open for input can't be opened for output, and the name is matched whatever its
    // letter case. Output would empty it under the reader.
    EXPECT_EQ(error_of([&] { ch->open_output("a.TXT", 2); }), 55);
    EXPECT_EQ(error_of([&] { ch->print_text(1, "x", Separator::end_line); }), 54);

    ch->open_output("b.txt", 2);
    EXPECT_EQ(error_of([&] { ch->open_input("B.txt", 3); }), 55);
    EXPECT_EQ(error_of([&] { ch->open_output("b.txt", 3); }), 55);
    // On an output channel the reads give 62, as at the end of data, while end_of_data gives 54
    // for the wrong mode.
    EXPECT_EQ(error_of([&] { ch->read_line(2); }), 62);
    EXPECT_EQ(error_of([&] { ch->read_field(2); }), 62);
    EXPECT_EQ(error_of([&] { ch->end_of_data(2); }), 54);

    EXPECT_EQ(ch->read_line(1), "abc");
    ch->close(1);
    ch->close(1);  // a closed channel is passed over
    ch->close(77);
    EXPECT_FALSE(ch->is_open(1));
    EXPECT_TRUE(ch->is_open(5));
    ch->close_all();
    ch->close_all();
    EXPECT_FALSE(ch->is_open(2));
    EXPECT_FALSE(ch->is_open(5));
}

TEST_F(ChannelsTest, OpeningErrorsFromTheFileSystem) {
    fs::create_directories(start / "folder");
    // Neither a FIFO nor a device is a file to read, nor a FIFO one to write:
    // refused at once, without waiting for the FIFO's other end.
    ASSERT_EQ(::mkfifo((start / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("/dev/null", (start / "device").c_str()), 0);
    write(start / "readonly.txt", "keep");
    fs::permissions(start / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    struct Case {
        Text name;
        bool output;
        int error;
    };
    // In short: 53 no such file, 76 no such folder, 68 no such drive, 64 a name that is not
    // allowed, and 75 something that is there but can't be opened this way.
    const Case cases[] = {
        {"upload.$$$", false, 53}, {"nodir\\x.txt", false, 76}, {"nodir\\x.txt", true, 76},
        {"Q:\\x.txt", false, 68},  {"Q:x.txt", true, 68},       {"a+b.txt", true, 64},
        {"*.upl", false, 64},      {"up?oad\\x", true, 64},     {"folder", false, 75},
        {"folder", true, 75},      {"readonly.txt", true, 75},  {"upload\\", true, 75},
        {"fifo", false, 75},       {"fifo", true, 75},          {"device", false, 75},
    };
    for (const auto& c : cases) {
        auto open = [&] { c.output ? ch->open_output(c.name, 1) : ch->open_input(c.name, 1); };
        EXPECT_EQ(error_of(open), c.error) << c.name << (c.output ? " for output" : " for input");
        // An open that failed leaves the channel free. The cases depend on it, as they all use
        // channel 1 with no close between them.
        EXPECT_FALSE(ch->is_open(1));
    }
    // The refused open for output must not have emptied the file on the way.
    EXPECT_EQ(contents(start / "readonly.txt"), "keep");
    ch->open_input("readonly.txt", 1);  // reading it is fine
    EXPECT_EQ(ch->read_line(1), "keep");
}

TEST_F(ChannelsTest, CreatingInAReadOnlyFolderGivesError75) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    // Without write permission on the folder no name can be added to it, while the name can still
    // be looked up.
    fs::permissions(start / "upload", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(error_of([&] { ch->open_output("upload\\x.txt", 1); }), 75);
    // Put back so that the scratch folder can be removed at the end.
    fs::permissions(start / "upload", fs::perms::owner_all);
}

TEST_F(ChannelsTest, AFullDiskGives61AndClosesTheChannel) {
    // Linux answers every write to /dev/full as if the disk had no room, so drive F stands for a
    // full disk. Names are matched in any letter case, so FULL finds it.
    env["ULVEX_DRIVE_F"] = "/dev";
    reset();
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";

    ch->open_output("F:\\FULL", 2);
    ch->print_text(2, "Creazione", Separator::end_line);
    // The few bytes printed stay in the buffer, so the lack of room comes to light at the close.
    // The channel is closed all the same, and the number can be used again.
    EXPECT_EQ(error_of([&] { ch->close(2); }), 61);
    EXPECT_FALSE(ch->is_open(2));

    // Filling the 512-byte buffer writes it out at once.
    ch->open_output("f:\\full", 2);
    EXPECT_EQ(error_of([&] { ch->print_text(2, Text(600, 'x'), Separator::end_line); }), 61);
    EXPECT_FALSE(ch->is_open(2));

    // Closing all closes every channel and reports the first failure.
    ch->open_output("f:full", 2);
    ch->open_output("x.txt", 3);
    ch->print_text(2, "a", Separator::end_line);
    ch->print_text(3, "b", Separator::end_line);
    // Channel 2 fails, yet channel 3 must still be written out and closed. Stopping at the first
    // error would lose the text of x.txt.
    EXPECT_EQ(error_of([&] { ch->close_all(); }), 61);
    EXPECT_FALSE(ch->is_open(2));
    EXPECT_FALSE(ch->is_open(3));
    EXPECT_EQ(contents(start / "x.txt"), "b\r\n");
}

TEST(ErrorNumbers, WhatLinuxReportsOnOpeningAndWriting) {
    struct Case {
        int err;
        int input, output, write;
    };
    // The same cause can give different numbers. ENOENT is a missing file on input, but on output,
    // where a missing file would be made, it means a missing folder: 53 and 76. ENOSPC is 67 when
    // a file is opened for output and 61 when it is written.
    const Case cases[] = {
        {ENOENT, 53, 76, 75}, {ENOTDIR, 76, 76, 75},      {EACCES, 75, 75, 75},  {EPERM, 75, 75, 75},
        {EISDIR, 75, 75, 75}, {EROFS, 70, 70, 70},        {ETXTBSY, 70, 70, 70}, {EBUSY, 70, 70, 70},
        {EMFILE, 67, 67, 75}, {ENFILE, 67, 67, 75},       {ENOSPC, 53, 67, 61},  {EDQUOT, 53, 67, 61},
        {EFBIG, 53, 67, 61},  {ENAMETOOLONG, 64, 64, 75}, {EIO, 53, 67, 25},     {ELOOP, 53, 67, 75},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code(open_error_number(c.err, false)), c.input) << std::strerror(c.err);
        EXPECT_EQ(error_code(open_error_number(c.err, true)), c.output) << std::strerror(c.err);
        EXPECT_EQ(error_code(write_error_number(c.err)), c.write) << std::strerror(c.err);
    }
}

// Lowers the limit of open files to what is in use now, and puts it back.
class FileLimit {
public:
    FileLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // dup gives the lowest free descriptor. With 0 to 4 in use that is 5, and a limit of 5
        // allows none from 5 up, so the next open fails.
        int probe = ::dup(0);
        if (probe >= 0) ::close(probe);
        rlimit low = saved_;
        // Just the soft limit is lowered; the hard one stays, so the destructor may raise it again
        // without special rights.
        low.rlim_cur = static_cast<rlim_t>(probe < 0 ? 0 : probe);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(ChannelsTest, NoFreeFileHandleGives67) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime opens descriptors of its own for its checks (a pipe to
    // probe memory, the maps file), so it cannot run with none left free.
    GTEST_SKIP() << "needs free file descriptors in the sanitizer build";
#endif
    // Written before the limit is set, since writing a file needs a descriptor too.
    write(start / "a.txt", "abc");
    {
        // The limit holds to the end of this block, so that what follows can open files again.
        FileLimit limit;
        EXPECT_EQ(error_of([&] { ch->open_input("a.txt", 1); }), 67);
        EXPECT_EQ(error_of([&] { ch->open_output("b.txt", 2); }), 67);
    }
    EXPECT_FALSE(ch->is_open(1));
    EXPECT_FALSE(ch->is_open(2));
    // The same channel and file work once descriptors are free, so the failed open left nothing
    // behind.
    ch->open_input("a.txt", 1);
    EXPECT_EQ(ch->read_line(1), "abc");
}

TEST_F(ChannelsTest, DeleteWithWildcards) {
    const fs::path up = start / "upload";
    for (const char* n : {"17093012.&\xC2\xA3&", "17093013.&\xC2\xA3&", "Keep.txt", "other.&x&"})
        write(up / n, "m");
    // A folder whose name fits the pattern as well, to show that it is passed over.
    fs::create_directories(up / "folder.&\xC2\xA3&");
    ch->change_directory("UPLOAD");

    // A match that is open refuses the whole delete; so does a read-only one.
    ch->open_input("17093013.&\x9C&", 1);
    // All the matches are checked before the first one is deleted: 17093012 is neither open nor
    // read-only, and it is still there after both refusals.
    EXPECT_EQ(error_of([&] { ch->delete_files("*.&\x9C&"); }), 55);
    EXPECT_TRUE(fs::exists(up / "17093012.&\xC2\xA3&"));
    ch->close(1);
    // Linux would allow this file to be deleted, as that depends on the folder's permissions, so
    // the refusal is a check that delete_files makes itself.
    fs::permissions(up / "17093013.&\xC2\xA3&", fs::perms::owner_read);
    EXPECT_EQ(error_of([&] { ch->delete_files("*.&\x9C&"); }), 75);
    EXPECT_TRUE(fs::exists(up / "17093012.&\xC2\xA3&"));
    fs::permissions(up / "17093013.&\xC2\xA3&", fs::perms::owner_all);

    ch->delete_files("*.&\x9C&");
    EXPECT_FALSE(fs::exists(up / "17093012.&\xC2\xA3&"));
    EXPECT_FALSE(fs::exists(up / "17093013.&\xC2\xA3&"));
    EXPECT_TRUE(fs::exists(up / "folder.&\xC2\xA3&"));  // folders are not deleted
    EXPECT_TRUE(fs::exists(up / "other.&x&"));
    // Only the folder fits the pattern now, which counts as no file found.
    EXPECT_EQ(error_of([&] { ch->delete_files("*.&\x9C&"); }), 53);

    ch->delete_files("keep.TXT");
    EXPECT_FALSE(fs::exists(up / "Keep.txt"));

    struct Case {
        Text name;
        int error;
    };
    // These differ from the errors on opening: a missing folder gives 53 and not 76, and an empty
    // name 64 and not 52.
    const Case cases[] = {{"encode.bat", 53}, {"nodir\\*.*", 53}, {"a+b.*", 64}, {"", 64}, {"Q:*.*", 68}};
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { ch->delete_files(c.name); }), c.error) << c.name;
    EXPECT_TRUE(fs::exists(up / "other.&x&"));
}

TEST_F(ChannelsTest, ChangeDirectoryMovesWhereNamesAreResolved) {
    ch->change_directory("upload");
    ch->open_output("format.def", 4);
    ch->close(4);
    EXPECT_TRUE(fs::exists(start / "upload" / "format.def"));
    EXPECT_EQ(error_of([&] { ch->change_directory("nothere"); }), 76);
    // A file is no folder to change to, and gives the same error as a name that doesn't exist.
    // Neither failure moves the current folder: the step up below still starts from upload.
    EXPECT_EQ(error_of([&] { ch->change_directory("format.def"); }), 76);
    ch->change_directory("..");
    // The start directory is seen as a folder of drive C, by its name in capitals and without the
    // path above it on the real disk.
    EXPECT_EQ(dos->current_dos_path(), "C:\\WINPACK");
}

}  // namespace
}  // namespace ulvex::services
