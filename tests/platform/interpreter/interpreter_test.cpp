// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interpreter/interpreter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform::interpreter {
namespace {

namespace stdfs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// Records what the interpreter shows and answers key requests from a queue
// (-1 when the queue is empty).
class FakeConsole : public ConsoleIo {
public:
    // Appends the bytes as they come, so the output of successive run() calls piles up until a
    // test clears it. The expected strings therefore hold code page 437 bytes and \r\n line ends.
    void write(std::string_view bytes) override { output.append(bytes); }
    // The count goes up before the queue is looked at, so keys_read tells how often a key was
    // asked for, even when the answer was -1.
    int read_key() override {
        ++keys_read;
        if (keys.empty()) return -1;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
    int page_rows() const override { return rows; }

    std::string output;
    std::deque<int> keys;
    int keys_read = 0;
    // Tests that page shorter texts lower this before run(); with 24 the first pause is expected
    // after 24 lines.
    int rows = 24;
};

// The extension of the message names, and a message name with it.
const Text kMsgExt = "&\x9C&";
// Gives a DOS name in code page 437: "17093012" becomes 17093012.&\x9C&. It suits a command line
// as it is, but has to go through lx() before it can name a file on disk.
Text message_name(const char* digits) { return Text(digits) + "." + kMsgExt; }

// A scratch C: drive holding WINPACK\UPLOAD and WINPACK\MAIL\SEND, a folder of
// commands that is the whole PATH, and an interpreter started in WINPACK.
class InterpreterTest : public ::testing::Test {
protected:
    // The folders are made first, because PATH, DosFs and the interpreter are then set up with
    // paths into them.
    void SetUp() override {
        winpack_ = root_ / "winpack";
        upload_ = winpack_ / "upload";
        send_ = winpack_ / "mail" / "send";
        bin_ = root_ / "bin";
        stdfs::create_directories(upload_);
        stdfs::create_directories(send_);
        stdfs::create_directories(bin_);

        // The old value is copied into a string before setenv() runs, since the pointer from
        // getenv() need not stay valid once the variable is changed.
        if (const char* p = std::getenv("PATH")) old_path_ = p;
        ::setenv("PATH", bin_.c_str(), 1);

        // The lookup passed here answers null to every name. The interpreter works on this same
        // DosFs, which is why a change of folder made through fs_ is seen by the next run().
        fs_ = std::make_unique<DosFs>(winpack_, [](const char*) -> const char* { return nullptr; });
        // No file exists yet at the encoder's path. Tests that need the bundled encoder write a
        // script there later, and the others see 7PLUS fail like an unknown command.
        interp_ = std::make_unique<Interpreter>(*fs_, console_, root_ / "bundled-7plus");
    }

    // The environment belongs to the whole process: without this, the next SetUp() would save this
    // test's scratch folder as the old PATH.
    void TearDown() override {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    }

    // A shell script the tests run as an outside program.
    static void write_script(const stdfs::path& p, const std::string& body) {
        // The shell is named by its full path, and the script bodies keep to shell built-ins or
        // full paths such as /usr/bin/tr, because PATH holds nothing but the test's own folders.
        write_file(p, "#!/bin/sh\n" + body);
        // Sets the execute bit, without which a file is not accepted as a program; the file
        // "plain" in a later test shows that side.
        stdfs::permissions(p, stdfs::perms::owner_all);
    }
    // The Linux name of a DOS name (code page 437 becomes UTF-8).
    static std::string lx(const Text& dos) { return DosFs::linux_name(dos); }

    // A set makes the comparison independent of the order in which the folder is read. Hidden
    // files and subfolders are included, and names keep their case on disk, so a check also proves
    // how a new name was spelled.
    static std::set<std::string> names_in(const stdfs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    void run(const Text& line) { interp_->run(line); }
    void in_upload() { fs_->change_directory("upload"); }

    testing_support::ScratchFolder scratch_{"interp"};  // removed after everything else
    // Initialised from scratch_, so it has to stay declared after it.
    const stdfs::path root_ = scratch_.path();
    stdfs::path winpack_, upload_, send_, bin_;
    std::optional<std::string> old_path_;
    FakeConsole console_;
    // Members are destroyed in reverse order, so the interpreter goes before the DosFs and the
    // console it was built with. Keep interp_ below both.
    std::unique_ptr<DosFs> fs_;
    std::unique_ptr<Interpreter> interp_;
};

// The pattern is matched without regard to case, so *.upl finds TEST.UPL, while the new name lands
// on disk just as typed, in lower case.
TEST_F(InterpreterTest, RenameGivesTheEncoderOutputItsFixedName) {
    write_file(upload_ / "TEST.UPL", "part 1\r\n/ex\r\n");
    in_upload();
    run("ren *.upl upload.$$$");
    EXPECT_EQ(names_in(upload_), (std::set<std::string>{"upload.$$$"}));
    EXPECT_EQ(read_file(upload_ / "upload.$$$"), "part 1\r\n/ex\r\n");
    EXPECT_EQ(console_.output, "");
}

// Linux would keep UPLOAD.$$$ and upload.$$$ side by side, but as DOS names they are the same. The
// rename has to notice the clash despite the different case, or the folder would end up with two
// files of one DOS name.
TEST_F(InterpreterTest, RenameOntoAnExistingFileFailsAndKeepsBoth) {
    write_file(upload_ / "UPLOAD.$$$", "old");
    write_file(upload_ / "test.upl", "new");
    in_upload();
    run("ren *.upl upload.$$$");
    EXPECT_EQ(read_file(upload_ / "UPLOAD.$$$"), "old");
    EXPECT_EQ(read_file(upload_ / "test.upl"), "new");
    EXPECT_EQ(console_.output, "File duplicato o file non trovato\r\n");
}

// Both commands give the same message, once each, so the expected output is that line twice.
TEST_F(InterpreterTest, RenameAndDeleteWithoutAMatchSayFileNotFound) {
    in_upload();
    run("ren *.upl upload.$$$");
    run("del *." + kMsgExt);
    EXPECT_EQ(console_.output, "File non trovato\r\nFile non trovato\r\n");
}

TEST_F(InterpreterTest, DeliveryMovesMessagesAndGivesThemTheTxtExtension) {
    write_file(upload_ / lx(message_name("17093012")), "info");
    write_file(upload_ / lx(message_name("17093013")), "part 1");
    write_file(upload_ / "TEST.ZIP", "zip");
    // A message of an earlier run already in the send folder is replaced.
    write_file(send_ / lx(message_name("17093013")), "stale");
    in_upload();

    // The redirection swallows the line that move prints for each file, which is why the output is
    // still empty at the end. The target is relative to the upload folder.
    run("move *." + kMsgExt + " ..\\mail\\send >> nul");
    EXPECT_EQ(names_in(upload_), (std::set<std::string>{"TEST.ZIP"}));
    EXPECT_EQ(read_file(send_ / lx(message_name("17093013"))), "part 1");

    // The new name carries no folder, so the files stay in the send folder, and its * takes over
    // the old base name: 17093012.&\x9C& becomes 17093012.txt.
    run("ren ..\\mail\\send\\*." + kMsgExt + " *.txt >> nul");
    EXPECT_EQ(names_in(send_), (std::set<std::string>{"17093012.txt", "17093013.txt"}));
    EXPECT_EQ(read_file(send_ / "17093012.txt"), "info");
    EXPECT_EQ(console_.output, "");
    // Naming files in another folder must not move the job there, or its next relative path would
    // point elsewhere.
    EXPECT_EQ(fs_->current_dir(), upload_);
}

// With a single match and no such folder, the last word could be taken for a new file name and the
// message would become a file called "send". The final check rules that out.
TEST_F(InterpreterTest, MoveIntoAMissingFolderLeavesTheFilesWhereTheyAre) {
    write_file(upload_ / lx(message_name("17093012")), "info");
    stdfs::remove_all(send_);
    in_upload();
    run("move *." + kMsgExt + " ..\\mail\\send >> nul");
    EXPECT_EQ(names_in(upload_), (std::set<std::string>{lx(message_name("17093012"))}));
    EXPECT_EQ(read_file(upload_ / lx(message_name("17093012"))), "info");
    EXPECT_FALSE(stdfs::exists(send_));
}

TEST_F(InterpreterTest, MoveReportsEachFile) {
    write_file(upload_ / "a.txt", "a");
    in_upload();
    run("move A.TXT ..\\mail\\send");
    // The report shows full DOS paths in capitals, although the file keeps its lower-case name
    // a.txt on disk.
    EXPECT_EQ(console_.output, "C:\\WINPACK\\UPLOAD\\A.TXT => C:\\WINPACK\\MAIL\\SEND\\A.TXT [ok]\r\n");
    EXPECT_TRUE(stdfs::exists(send_ / "a.txt"));
}

TEST_F(InterpreterTest, DeleteRemovesOnlyMatchingNormalFiles) {
    write_file(upload_ / lx(message_name("17093012")), "info");
    write_file(upload_ / lx(message_name("17093013")), "info");
    write_file(upload_ / "TEST.ZIP", "zip");
    // The same extension as kMsgExt, written directly in UTF-8 (\xC2\xA3 is the pound sign, \x9C
    // in code page 437). The pattern would match it, so only the leading dot keeps this file from
    // deletion.
    write_file(upload_ / ".hidden.&\xC2\xA3&", "hidden");
    // A folder whose name fits the pattern: del has to skip it silently, without an error line.
    stdfs::create_directory(upload_ / lx(message_name("12345678")));
    in_upload();
    run("del *." + kMsgExt);
    EXPECT_EQ(names_in(upload_),
              (std::set<std::string>{"TEST.ZIP", ".hidden.&\xC2\xA3&", lx(message_name("12345678"))}));
    EXPECT_EQ(console_.output, "");
}

TEST_F(InterpreterTest, DeleteRefusesAReadOnlyFile) {
    write_file(upload_ / "KEEP.TXT", "keep");
    // Linux lets a file be deleted when its folder is writable, whatever the file's own mode. The
    // refusal therefore has to come from the interpreter looking at the missing write permission.
    stdfs::permissions(upload_ / "KEEP.TXT", stdfs::perms::owner_read);
    in_upload();
    run("del keep.txt");
    EXPECT_TRUE(stdfs::exists(upload_ / "KEEP.TXT"));
    EXPECT_EQ(console_.output, "Accesso negato\r\n");
}

TEST_F(InterpreterTest, ChangeDirectoryStaysInEffect) {
    in_upload();
    // Successful changes print nothing, so the expected output holds just two lines: the folder
    // shown by a bare "cd" and the error for "nowhere", which leaves the current folder alone.
    // "cd.." has to work without a blank too.
    run("cd ..");
    EXPECT_EQ(fs_->current_dir(), winpack_);
    fs_->change_directory("upload");  // the next job's change is relative to the start directory again
    EXPECT_EQ(fs_->current_dir(), upload_);
    run("cd..");
    run("cd");
    run("cd nowhere");
    EXPECT_EQ(fs_->current_dir(), winpack_);
    EXPECT_EQ(console_.output, "C:\\WINPACK\r\nPercorso non valido\r\n");
}

TEST_F(InterpreterTest, DirectoryListing) {
    write_file(upload_ / "test.zip", std::string(12345, 'x'));
    stdfs::create_directory(upload_ / "old");
    write_file(upload_ / ".hidden", "");
    // The current folder is still WINPACK, so the listing has to come from the path given and not
    // from where the job stands.
    run("dir c:\\winpack\\upload\\*.*");
    const std::string& out = console_.output;
    // Searching backwards from position 0 can match only at the start, so this says the output
    // begins with the volume line. \x85 and \x8A are the accented a and e of code page 437.
    EXPECT_EQ(out.rfind("\r\n Il volume nell'unit\x85 C \x8A ULVEX\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n Directory di C:\\WINPACK\\UPLOAD\r\n\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n.            <DIR>         "), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n..           <DIR>         "), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nOLD          <DIR>         "), std::string::npos) << out;
    // Name and extension stand in separate columns without the dot between them, and the size has
    // a dot for the thousands: 12345 is shown as 12.345.
    EXPECT_NE(out.find("\r\nTEST     ZIP        12.345 "), std::string::npos) << out;
    // Only test.zip is counted: the folder OLD, the two dot entries and the hidden file do not add
    // to the total.
    EXPECT_NE(out.find("\r\n        1 file(s)         12.345 byte\r\n"), std::string::npos) << out;
    // The free space depends on the machine, so only the words after the number are checked.
    EXPECT_NE(out.find(" byte disponibili\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("HIDDEN"), std::string::npos) << out;
}

TEST_F(InterpreterTest, DirectoryListingPipedThroughMorePausesAtAFullPage) {
    // Makes F100.TXT to F129.TXT. The three-digit numbers keep the names equally long, and F129
    // should be shown after the pause.
    for (int i = 0; i < 30; ++i) write_file(upload_ / ("F" + std::to_string(100 + i) + ".TXT"), "x");
    console_.keys = {' '};
    run("dir c:\\winpack\\upload\\*.* | more");

    const std::string& out = console_.output;
    const auto prompt = out.find("-- Continua --");
    ASSERT_NE(prompt, std::string::npos) << out;
    EXPECT_EQ(out.find("-- Continua --", prompt + 1), std::string::npos);  // 39 rows: one pause
    // The prompt takes the place of row 25: 24 full rows come before it, and the 15 left over do
    // not fill a second page.
    EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(prompt), '\n'), 24);
    // After the key the prompt is wiped out and the listing goes on over it.
    EXPECT_EQ(out.compare(prompt, 30, "-- Continua --\r              \r"), 0);
    EXPECT_NE(out.find("F129     TXT", prompt), std::string::npos);
    // One key for one pause; a further request would have been answered with -1 and counted here.
    EXPECT_EQ(console_.keys_read, 1);
}

TEST_F(InterpreterTest, MoreCountsWrappedRows) {
    const std::string line(100, 'a');  // two screen rows each
    write_file(winpack_ / "long.txt",
               line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n");
    // Two wrapped lines fill this page. The five lines make ten rows, so the pauses come after the
    // second and the fourth line; counting lines instead of rows would pause once, after the
    // fourth.
    console_.rows = 4;
    console_.keys = {'x', 'y'};
    run("more < long.txt");
    const std::string wipe = "-- Continua --\r              \r";
    EXPECT_EQ(console_.output,
              line + "\r\n" + line + "\r\n" + wipe + line + "\r\n" + line + "\r\n" + wipe + line + "\r\n");
}

TEST_F(InterpreterTest, MoreStopsAtCtrlC) {
    write_file(winpack_ / "lines.txt", "1\r\n2\r\n3\r\n4\r\n");
    console_.rows = 2;
    // 3 is the code of Ctrl-C. The prompt is still wiped before ^C is shown, and the lines "3" and
    // "4" are dropped.
    console_.keys = {3};
    run("more lines.txt");
    EXPECT_EQ(console_.output, "1\r\n2\r\n-- Continua --\r              \r^C\r\n");
}

TEST_F(InterpreterTest, BatchFileRunsTheBundledEncoderWithEchoOn) {
    // No 7PLUS anywhere on PATH: the bundled encoder runs, with the words as
    // written, in the current folder.
    write_script(root_ / "bundled-7plus",
                 "printf '%s|' \"$@\" > called.txt\npwd >> called.txt\necho noise\n");
    // The script joins its arguments with bars, which shows where one word ends and the next
    // begins. The redirection is not among them, and it also hides the script's "noise".
    const Text line = "7PLUS TEST.ZIP -t /ex -y -j -p -sb 6000 -tb format.def >> nul";
    write_file(upload_ / "encode.bat", line + "\r\n");
    write_file(upload_ / "TEST.ZIP", "zip");
    in_upload();

    for (const Text command : {"encode.bat", "ENCODE.BAT"}) {
        console_.output.clear();
        // Without this the second pass could succeed on the file left by the first, even if
        // ENCODE.BAT ran nothing.
        stdfs::remove(upload_ / "called.txt");
        run(command);
        EXPECT_EQ(console_.output, "\r\nC:\\WINPACK\\UPLOAD>" + line + "\r\n") << command;
        EXPECT_EQ(read_file(upload_ / "called.txt"),
                  "--dos-names|TEST.ZIP|-t|/ex|-y|-j|-p|-sb|6000|-tb|format.def|" + upload_.string() + "\n")
            << command;
    }
}

TEST_F(InterpreterTest, AccentedNamesTypedInCapitalsAreFoundAndTheEncoderGetsTheFilesOwnName) {
    // The bundled encoder looks names up itself, without regard to the case of
    // a-z only: a name it would find is passed as written, one it would not
    // (the capital of an accented letter) as the file's own path; it is told
    // that its names are DOS names.
    write_script(root_ / "bundled-7plus", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    write_file(upload_ / "citt\xC3\xA0.zip", "zip");
    write_file(upload_ / "test.zip", "zip");
    in_upload();
    // \xB7 is the capital of \x85 in code page 437. The first name is replaced by the file's own
    // path, while TEST.ZIP stays as typed even though the disk has test.zip, and so does the name
    // that matches no file.
    run("7PLUS CITT\xB7.ZIP TEST.ZIP -tb nothere.def");  // its output shown in code page 437
    EXPECT_EQ(console_.output, "[--dos-names]\r\n[" + upload_.string() +
                                   "/citt\x85.zip]\r\n[TEST.ZIP]\r\n[-tb]\r\n[nothere.def]\r\n");

    // The commands of a job match such names too.
    write_file(upload_ / "citt\xC3\xA0.upl", "parts");
    console_.output.clear();
    run("ren CITT\xB7.UPL upload.$$$");
    // The same match has to work with a wildcard: this removes the .zip with the accented name,
    // and test.zip stays.
    run("del CITT\xB7.Z*");
    EXPECT_EQ(console_.output, "");
    EXPECT_EQ(names_in(upload_), (std::set<std::string>{"upload.$$$", "test.zip"}));
}

TEST_F(InterpreterTest, BatchEchoCanBeSwitchedOff) {
    // The @ hides the line that turns echo off. The empty line prints neither a prompt nor a blank
    // row.
    write_file(winpack_ / "quiet.bat", "@echo off\r\necho one\r\n\r\n@echo two\r\n");
    write_file(winpack_ / "loud.bat", "echo three\n");
    run("Quiet.Bat");
    // Echo is on again here, so "echo off" lasts only as long as the batch file that said it. This
    // file also ends its line with a bare \n.
    run("LOUD.BAT");
    EXPECT_EQ(console_.output, "one\r\ntwo\r\n\r\nC:\\WINPACK>echo three\r\nthree\r\n");
}

TEST_F(InterpreterTest, RedirectionToNulAndToFiles) {
    // The device is recognised in either case, with a trailing dot, with an extension and behind a
    // drive. A form that was missed would leave a file in WINPACK and fail the folder check.
    for (const Text target : {"nul", "NUL", "nul.", "Nul.txt", "c:\\nul"}) {
        run("echo hidden > " + target);
        run("dir >>" + target);
    }
    EXPECT_EQ(console_.output, "");
    EXPECT_EQ(names_in(winpack_), (std::set<std::string>{"upload", "mail"}));

    // The blank before a redirection belongs to the echoed text.
    run("echo one>out.txt");
    // OUT.TXT has to append to the existing out.txt. The text is stored as "two " with its blank,
    // while "one>" had none to keep.
    run("echo two >> OUT.TXT");
    // A redirection may also come before the command it belongs to.
    run(">>out.txt echo three");
    EXPECT_EQ(read_file(winpack_ / "out.txt"), "one\r\ntwo \r\nthree\r\n");
    run("dir upload > list.txt");
    EXPECT_NE(read_file(winpack_ / "list.txt").find(" Directory di C:\\WINPACK\\UPLOAD\r\n"),
              std::string::npos);
    EXPECT_EQ(console_.output, "");
}

TEST_F(InterpreterTest, OutsideProgramGetsLinuxPathsAndItsOutputIsConverted) {
    // The last line prints an accented a and a euro sign in UTF-8. The first has a place in code
    // page 437 and is shown as \x85; the second has none and becomes a question mark.
    write_script(
        bin_ / "show",
        "for a in \"$@\"; do echo \"[$a]\"; done\npwd\nprintf 'citt\\303\\240 \\342\\202\\254\\n'\n");
    write_file(upload_ / "test.zip", "zip");
    in_upload();
    // Only words that name something existing turn into full Linux paths: TEST.ZIP and ..\\mail
    // here. The missing file, the switch and the wildcard go through as typed, so a program gets
    // *.zip unexpanded.
    run("SHOW TEST.ZIP nothere.txt *.zip /ex ..\\mail");
    EXPECT_EQ(console_.output,
              "[" + (upload_ / "test.zip").string() + "]\r\n[nothere.txt]\r\n[*.zip]\r\n[/ex]\r\n[" +
                  (winpack_ / "mail").string() + "]\r\n" + upload_.string() + "\r\ncitt\x85 ?\r\n");
}

TEST_F(InterpreterTest, OutsideProgramsAreFoundOnPathWithoutRegardToCaseOrSuffix) {
    write_script(bin_ / "listargs", "echo \"args: $*\"\n");
    write_script(bin_ / "Other.exe", "echo other >&2\n");  // error output is shown too
    write_file(bin_ / "plain", "not executable");
    // The suffix is ignored in both directions: LISTARGS.EXE finds "listargs", and "other" finds
    // Other.exe. "plain" has a matching name but no execute permission, so it counts as not found.
    run("LISTARGS.EXE a b");
    run("other");
    run("plain");
    EXPECT_EQ(console_.output, "args: a b\r\nother\r\nComando o nome di file non valido\r\n");
}

TEST_F(InterpreterTest, ProgramsComeFromPathThenBesideTheProgramNeverFromTheCurrentFolder) {
    // Everything in the upload folder that could pass for the encoder, in any
    // case, with or without a suffix, and a relative PATH entry naming it.
    for (const char* name : {"7plus", "7PLUS.EXE", "7Plus.com"})
        write_script(upload_ / name, "echo upload\n");
    write_file(upload_ / "7plus.bat", "echo upload batch\r\n");
    write_file(upload_ / "encode.bat", "@echo encode batch\r\n");
    write_script(root_ / "bundled-7plus", "echo bundled\n");
    in_upload();
    ::setenv("PATH", (".:upload:" + bin_.string()).c_str(), 1);

    struct Step {
        stdfs::path program;  // written before the run (empty: none)
        Text command;
        std::string shown;
    };
    // The steps build on each other, since a program once written stays. The encoder is first the
    // bundled one, then the 7PLUS beside it wins, then the one on PATH wins over both. Reordering
    // the rows changes the expected texts. "encode" fails although encode.bat is there: a batch
    // file has to be named in full.
    const std::vector<Step> steps = {
        {{}, "7PLUS x", "bundled\r\n"},
        {{}, "7plus.exe x", "bundled\r\n"},
        {{}, "encode", "Comando o nome di file non valido\r\n"},
        {{}, "encode.bat", "encode batch\r\n"},
        {root_ / "7PLUS", "7plus x", "beside\r\n"},
        {bin_ / "7plus.exe", "7PLUS x", "path\r\n"},
        {root_ / "tool", "tool", "beside\r\n"},
        {bin_ / "TOOL", "tool", "path\r\n"},
    };
    for (const Step& step : steps) {
        if (!step.program.empty()) {
            // Each script says where it lies, so the output alone proves which copy was run.
            write_script(step.program, step.program.parent_path() == bin_ ? "echo path\n" : "echo beside\n");
        }
        console_.output.clear();
        run(step.command);
        EXPECT_EQ(console_.output, step.shown) << step.command;
    }
}

TEST_F(InterpreterTest, UsualSpellingsOnPathComeBeforeOtherSpellingsAndAFolderNamedTwiceCounts) {
    // PATH: a folder with odd spellings, the same folder through a link, and
    // a second folder. The names as written, in lower or in upper case, are
    // found in any folder before another spelling in an earlier one.
    const stdfs::path second = root_ / "bin2";
    stdfs::create_directories(second);
    stdfs::create_directory_symlink(bin_, root_ / "bin-link");
    ::setenv("PATH", (bin_.string() + ":" + (root_ / "bin-link").string() + ":" + second.string()).c_str(),
             1);
    // For "tool" this spelling comes first on PATH, but it is neither as typed nor all lower nor
    // all upper case. TOOL in the last folder is, so it wins; OnlyOdd.Exe has no such rival and is
    // found.
    write_script(bin_ / "ToOl", "echo odd\n");
    write_script(second / "TOOL", "echo usual\n");
    write_script(bin_ / "OnlyOdd.Exe", "echo only odd\n");
    struct Case {
        Text command;
        std::string shown;
    } cases[] = {{"tool", "usual\r\n"},
                 {"Tool.exe", "usual\r\n"},
                 {"onlyodd", "only odd\r\n"},
                 {"ONLYODD.EXE", "only odd\r\n"},
                 {"nothere", "Comando o nome di file non valido\r\n"}};
    for (const Case& c : cases) {
        console_.output.clear();
        run(c.command);
        EXPECT_EQ(console_.output, c.shown) << c.command;
    }
}

TEST_F(InterpreterTest, AProgramAddedToAFolderOnPathIsFoundAfterALookThatMissedIt) {
    // The folder's listing is kept while the folder stays as it was (once its
    // last change is older than the file system's clock tick): a program
    // added to it afterwards, in any spelling, is found.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run("lAtEr");
    EXPECT_EQ(console_.output, "Comando o nome di file non valido\r\n");
    // A second miss with the folder unchanged, so that the look after the new program is written
    // has an earlier listing to see past.
    run("lAtEr");
    write_script(bin_ / "LaTeR.com", "echo later\n");
    console_.output.clear();
    run("lAtEr");
    EXPECT_EQ(console_.output, "later\r\n");
}

// The folders on PATH are read through the file system layer like any other
// folder: one listing serves every look-up while nothing changes there, and a
// listing taken while the folder's last change is recent, where no reports of
// the kernel tell of changes, serves only the look-up it was taken for.
TEST_F(InterpreterTest, FoldersOnPathAreReadOnceLikeEveryFolder) {
    struct CountingHost : DosFs::Host {
        stdfs::path watched;
        bool reports = true;
        std::chrono::seconds ahead{0};
        mutable int reads = 0;
        struct timespec now() const override {
            struct timespec ts = DosFs::Host::now();
            ts.tv_sec += ahead.count();
            return ts;
        }
        bool change_reports() const override { return reports; }
        void folder_read(const stdfs::path& dir) const override {
            if (dir == watched) ++reads;
        }
    };
    write_script(bin_ / "OnlyOdd.Exe", "echo only odd\n");
    struct Case {
        const char* what;
        bool reports;
        std::chrono::seconds ahead;
        int reads;  // after three look-ups
    } cases[] = {{"reported", true, std::chrono::seconds(10), 1},
                 {"stamp long settled", false, std::chrono::seconds(10), 1},
                 {"stamp recent", false, std::chrono::seconds(-10), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingHost host;
        host.watched = bin_;
        host.reports = c.reports;
        host.ahead = c.ahead;
        DosFs fs(
            winpack_, [](const char*) -> const char* { return nullptr; }, &host);
        Interpreter interp(fs, console_, root_ / "bundled-7plus");
        console_.output.clear();
        for (int i = 0; i < 3; ++i) interp.run("onlyodd");
        EXPECT_EQ(console_.output, "only odd\r\nonly odd\r\nonly odd\r\n");
        EXPECT_EQ(host.reads, c.reads);
    }
}

TEST_F(InterpreterTest, OutsideProgramReadsPipedInputAndNothingOtherwise) {
    write_script(bin_ / "upcase", "/usr/bin/tr a-z A-Z\n");
    run("echo piped| upcase");
    // With neither pipe nor file the program has to meet the end of its input at once. It prints
    // nothing; if it waited for the terminal, the test would hang.
    run("upcase");
    write_file(winpack_ / "in.txt", "from file\n");
    // Input and output are both redirected on one line. The script writes a bare \n, and the file
    // receives \r\n, so the conversion applies to files as well as to the screen.
    run("upcase < in.txt > out.txt");
    EXPECT_EQ(console_.output, "PIPED\r\n");
    EXPECT_EQ(read_file(winpack_ / "out.txt"), "FROM FILE\r\n");
}

TEST_F(InterpreterTest, MetacharactersNeverRunAnything) {
    write_script(bin_ / "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    write_script(root_ / "bundled-7plus", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    // Each piece would create a file if a shell saw the line. Split at blanks alone, it becomes
    // fifteen plain words, with $HOME left unexpanded.
    const Text tricks = "$(touch p1) `touch p2` ; touch p3 && touch p4 & touch p5 ~ $HOME";
    // The same text goes three ways: to a program on PATH, to the bundled encoder and to the
    // built-in echo, which returns it as one unsplit line.
    run("args " + tricks);
    run("7PLUS " + tricks);
    run("echo " + tricks);
    run("$(touch p6)");
    run("`touch p7`");
    const std::string words =
        "[$(touch]\r\n[p1)]\r\n[`touch]\r\n[p2`]\r\n[;]\r\n[touch]\r\n[p3]\r\n[&&]\r\n[touch]\r\n[p4]\r\n[&]"
        "\r\n"
        "[touch]\r\n[p5]\r\n[~]\r\n[$HOME]\r\n";
    EXPECT_EQ(console_.output,
              words + "[--dos-names]\r\n" + words + tricks + "\r\n" +
                  "Comando o nome di file non valido\r\nComando o nome di file non valido\r\n");
    // A shell could have started in the job's folder or in that of the test process, so both are
    // searched.
    for (const char* made : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) {
        EXPECT_FALSE(stdfs::exists(winpack_ / made)) << made;
        EXPECT_FALSE(stdfs::exists(stdfs::current_path() / made)) << made;
    }
}

TEST_F(InterpreterTest, UnknownCommandsAndAMissingEncoder) {
    run("frobnicate x");
    // No script was written at the bundled encoder's path in this test, so 7PLUS gets the same
    // answer as an unknown name.
    run("7PLUS TEST.ZIP");
    // The empty right side of the pipe is an error for the whole line: the listing is not shown,
    // only the syntax message.
    run("dir | ");
    EXPECT_EQ(console_.output,
              "Comando o nome di file non valido\r\nComando o nome di file non valido\r\nSintassi del "
              "comando errata\r\n");
}

}  // namespace
}  // namespace ulvex::platform::interpreter
