// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dos_fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "platform/toolkit/cp437.hpp"
#include "support/errors.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

using testing_support::error_of;

// A scratch tree: <tmp>/winpack (the start directory) with an `Upload` folder,
// `mail/send` and a `ULVEX.CFG`; drive variables come from `env`.
class DosFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start = root / "winpack";
        fs::create_directories(start / "Upload");
        fs::create_directories(start / "mail" / "send");
        touch(start / "ULVEX.CFG");
    }
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    DosFs make() {
        return DosFs(
            start,
            [this](const char* name) -> const char* {
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            },
            &host);
    }

    // The system as the folder names see it: a clock (the system's unless
    // set), the kernel's reports on or off, and a count of the folders read.
    struct TestHost : DosFs::Host {
        std::function<struct timespec()> clock;
        bool reports = true;
        mutable std::uint64_t reads = 0;
        struct timespec now() const override {
            return clock ? clock() : DosFs::Host::now();
        }
        bool change_reports() const override { return reports; }
        void folder_read(const fs::path& /*dir*/) const override { ++reads; }
    };

    testing_support::ScratchFolder scratch{"dosfs"};
    const fs::path root = scratch.path();
    fs::path start;
    std::map<std::string, std::string> env;
    TestHost host;
};

TEST_F(DosFsTest, DriveCHoldsTheStartDirectoryAsWinpackWhateverItsName) {
    // The fixture's own winpack/ stays beside the other start directories: it
    // is never reached from them.
    for (const char* name : {"winpack", "packet", "Radio Station"}) {
        SCOPED_TRACE(name);
        start = root / name;
        fs::create_directories(start / "Upload");
        touch(start / "Upload" / name);
        DosFs dos = make();
        EXPECT_EQ(dos.current_drive(), 'C');
        EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK");
        EXPECT_EQ(dos.current_dir(), start);
        ASSERT_TRUE(dos.drive_root('c').has_value());
        EXPECT_EQ(*dos.drive_root('C'), start);
        EXPECT_FALSE(dos.drive_root('D').has_value());
        EXPECT_EQ(error_of([&] { dos.resolve("D:X.TXT"); }), 68);
        EXPECT_EQ(error_of([&] { dos.resolve("D:\\"); }), 68);
        // The fixed name of the upload folder reaches the start directory's own.
        auto r = dos.resolve("C:\\WINPACK\\UPLOAD");
        EXPECT_TRUE(r.exists);
        EXPECT_EQ(r.linux_path, start / "Upload");
        EXPECT_EQ(r.dos_path, "C:\\WINPACK\\UPLOAD");
        const auto listed = dos.match("c:\\winpack\\upload\\*.*");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].linux_path, start / "Upload" / name);
        EXPECT_EQ(dos.resolve("\\winpack\\new.txt").dos_path, "C:\\WINPACK\\NEW.TXT");
        // Nothing above it: ".." stays on it, and the root holds nothing else.
        for (const Text& up :
             {Text(".."), Text("upload\\..\\.."), Text("C:\\..\\winpack\\.."), Text("\\..\\WinPack")}) {
            EXPECT_EQ(dos.resolve(up).linux_path, start) << up;
            EXPECT_EQ(dos.resolve(up).dos_path, "C:\\WINPACK") << up;
        }
        for (const Text& outside :
             {Text("C:\\"), Text("\\ulvex.cfg"), Text("C:\\") + (Text(name) == "winpack" ? "packet" : name),
              Text("\\winpack2\\x")}) {
            EXPECT_EQ(error_of([&] { dos.resolve(outside); }), 76) << outside;
        }
        EXPECT_EQ(error_of([&] { dos.change_directory("\\"); }), 76);
        EXPECT_EQ(error_of([&] { dos.match("\\*.*"); }), 76);
    }
}

TEST_F(DosFsTest, ResolvesNamesWithoutRegardToCase) {
    fs::create_directories(start / "Upload" / "Sub");
    DosFs dos = make();
    struct Case {
        Text name;
        fs::path linux_rel;  // below the scratch root
        bool exists;
        Text dos_path;
    };
    const Case cases[] = {
        {"upload", "winpack/Upload", true, "C:\\WINPACK\\UPLOAD"},
        {"UPLOAD\\sub", "winpack/Upload/Sub", true, "C:\\WINPACK\\UPLOAD\\SUB"},
        {"upload/SUB/", "winpack/Upload/Sub", true, "C:\\WINPACK\\UPLOAD\\SUB"},
        {"ulvex.cfg", "winpack/ULVEX.CFG", true, "C:\\WINPACK\\ULVEX.CFG"},
        {"upload\\..\\Ulvex.Cfg", "winpack/ULVEX.CFG", true, "C:\\WINPACK\\ULVEX.CFG"},
        {".\\mail\\.\\send", "winpack/mail/send", true, "C:\\WINPACK\\MAIL\\SEND"},
        {"\\winpack\\upload", "winpack/Upload", true, "C:\\WINPACK\\UPLOAD"},
        {"c:upload", "winpack/Upload", true, "C:\\WINPACK\\UPLOAD"},
        {"C:\\..\\..\\winpack", "winpack", true, "C:\\WINPACK"},
        {"..\\..\\..", "winpack", true, "C:\\WINPACK"},
        {"upload\\New.Txt", "winpack/Upload/New.Txt", false, "C:\\WINPACK\\UPLOAD\\NEW.TXT"},
        {"upload\\format.def   ", "winpack/Upload/format.def", false, "C:\\WINPACK\\UPLOAD\\FORMAT.DEF"},
        {"a b.txt", "winpack/a b.txt", false, "C:\\WINPACK\\A B.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = dos.resolve(c.name);
        EXPECT_EQ(r.drive, 'C');
        EXPECT_EQ(r.linux_path, c.linux_rel.empty() ? root : root / c.linux_rel);
        EXPECT_EQ(r.exists, c.exists);
        EXPECT_EQ(r.dos_path, c.dos_path);
    }
}

TEST_F(DosFsTest, PrefersTheExactNameThenTheFirstInSortedOrder) {
    for (const char* n : {"data", "Data", "DATA"}) touch(start / n);
    DosFs dos = make();
    EXPECT_EQ(dos.resolve("Data").linux_path, start / "Data");
    EXPECT_EQ(dos.resolve("data").linux_path, start / "data");
    EXPECT_EQ(dos.resolve("dAtA").linux_path, start / "DATA");
}

TEST_F(DosFsTest, AccentedNamesMatchByTheirCapitalsAsAnswersAreUpperCased) {
    // On disk as UTF-8; typed in either case, and upper-cased by the program
    // (0x85 "a grave" -> 0xB7, 0x81 "u umlaut" -> 0x9A, 0x82 "e acute" -> 0x90).
    for (const char* n : {"citt\xC3\xA0.zip",
                          "\xC3\xBC"
                          "ber.txt",
                          "\xC3\x89T\xC3\x89.doc"})
        touch(start / "Upload" / n);
    DosFs dos = make();
    const std::pair<Text, const char*> cases[] = {
        {"upload\\CITT\xB7.ZIP", "citt\xC3\xA0.zip"},
        {"upload\\citt\x85.zip", "citt\xC3\xA0.zip"},
        {"upload\\\x9A"
         "BER.TXT",
         "\xC3\xBC"
         "ber.txt"},
        {"upload\\\x81"
         "ber.txt",
         "\xC3\xBC"
         "ber.txt"},
        {"upload\\\x82t\x82.DOC", "\xC3\x89T\xC3\x89.doc"},
    };
    for (const auto& [typed, on_disk] : cases) {
        SCOPED_TRACE(typed);
        const auto r = dos.resolve(typed);
        EXPECT_TRUE(r.exists);
        EXPECT_EQ(r.linux_path, start / "Upload" / on_disk);
        EXPECT_EQ(r.dos_path, "C:\\WINPACK\\UPLOAD\\" + cp437::upper(DosFs::dos_name(on_disk)));
    }
    // A different accented letter is another name.
    EXPECT_FALSE(dos.resolve("upload\\CITT\x8F.ZIP").exists);
    const auto found = dos.match("upload\\*\xB7.z*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].linux_path, start / "Upload" / "citt\xC3\xA0.zip");
    EXPECT_TRUE(DosFs::wildcard_match("CITT\xB7.*", "citt\x85.zip"));
    EXPECT_FALSE(DosFs::wildcard_match("CITT\xB7.*", "citta.zip"));
}

TEST_F(DosFsTest, InvalidNamesGiveError64) {
    DosFs dos = make();
    const Text bad[] = {"",    "   ",   "a+b",        "a,b",   "a;b",    "a<b",    "a=b",  "a>b",
                        "a[b", "a]b",   "a|b",        "a\"b",  "a\x01z", "a\x1F",  "ab:c", "C:x:y",
                        "1:x", " lead", "upload\\ x", "*.txt", "a?",     "up*\\x", "...",  "x\\...\\y"};
    for (const auto& name : bad) {
        EXPECT_EQ(error_of([&] { dos.resolve(name); }), 64) << name;
    }
    EXPECT_EQ(error_of([&] { dos.resolve_pattern("up*\\*.*"); }), 64);
    EXPECT_EQ(error_of([&] { dos.match("a+*.*"); }), 64);
    // Wildcards are fine in the last component of a pattern.
    EXPECT_EQ(dos.resolve_pattern("upload\\*.upl").second, "*.upl");
    EXPECT_EQ(dos.resolve_pattern("upload\\*.upl").first.linux_path, start / "Upload");
}

TEST_F(DosFsTest, MissingFoldersOnTheWayGiveError76) {
    DosFs dos = make();
    EXPECT_EQ(error_of([&] { dos.resolve("nodir\\x.txt"); }), 76);
    EXPECT_EQ(error_of([&] { dos.resolve("ulvex.cfg\\x.txt"); }), 76);
    EXPECT_EQ(error_of([&] { dos.match("nodir\\*.*"); }), 76);
    EXPECT_EQ(error_of([&] { dos.resolve("nodir\\"); }), 76);  // a folder is meant
    EXPECT_FALSE(dos.resolve("nodir").exists);
}

TEST_F(DosFsTest, HighBytesAreStoredAsTheirUtf8LookAlikes) {
    DosFs dos = make();
    const Text name = "17093012.&\x9C&";
    auto r = dos.resolve(name);
    EXPECT_FALSE(r.exists);
    EXPECT_EQ(r.linux_path.filename().string(), "17093012.&\xC2\xA3&");
    EXPECT_EQ(r.dos_path, "C:\\WINPACK\\" + name);
    touch(r.linux_path);

    EXPECT_TRUE(dos.resolve("17093012.&\x9C&").exists);
    EXPECT_EQ(DosFs::dos_name(r.linux_path), name);
    EXPECT_EQ(DosFs::linux_name("\x85z"), "\xC3\xA0z");
    // A Linux name that code page 437 cannot show: '?' for what is missing,
    // also for bytes that are not UTF-8 at all.
    EXPECT_EQ(DosFs::dos_name("a\xE2\x82\xAC.txt"), "a?.txt");
    EXPECT_EQ(DosFs::dos_name("b\xFF.txt"), "b?.txt");

    auto found = dos.match("*.&\x9C&");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, name);
    EXPECT_EQ(found[0].linux_path, r.linux_path);
}

TEST_F(DosFsTest, DrivesFromTheEnvironmentAndTheLongestRootHoldsTheStart) {
    fs::create_directories(root / "data" / "Sub");
    env["ULVEX_DRIVE_D"] = (root / "data").string();
    env["ULVEX_DRIVE_E"] = start.string();
    env["ULVEX_DRIVE_F"] = (root / "missing").string();
    DosFs dos = make();
    EXPECT_EQ(dos.current_drive(), 'E');
    EXPECT_EQ(dos.current_dos_path(), "E:\\");
    EXPECT_EQ(dos.resolve("upload").linux_path, start / "Upload");
    EXPECT_EQ(dos.resolve("C:\\winpack").linux_path, start);  // C: is still the default
    EXPECT_EQ(dos.resolve("d:sub").linux_path, root / "data" / "Sub");
    EXPECT_EQ(dos.resolve("D:\\SUB").dos_path, "D:\\SUB");
    EXPECT_EQ(error_of([&] { dos.resolve("F:x"); }), 68);
    EXPECT_FALSE(dos.drive_root('F').has_value());
}

TEST_F(DosFsTest, AStartOutsideEveryMappedDriveGetsAFreeLetter) {
    fs::create_directories(root / "elsewhere");
    env["ULVEX_DRIVE_C"] = (root / "elsewhere").string();
    DosFs dos = make();
    EXPECT_EQ(dos.current_drive(), 'D');
    EXPECT_EQ(dos.current_dos_path(), "D:\\WINPACK");
    EXPECT_EQ(dos.resolve("C:\\").linux_path, root / "elsewhere");
}

TEST_F(DosFsTest, ChangeDirectoryKeepsOneCurrentDirectoryPerDrive) {
    fs::create_directories(root / "data" / "Sub");
    env["ULVEX_DRIVE_D"] = (root / "data").string();
    DosFs dos = make();

    dos.change_directory("UPLOAD");
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK\\UPLOAD");
    EXPECT_EQ(dos.current_dir(), start / "Upload");
    EXPECT_EQ(dos.resolve("x.txt").linux_path, start / "Upload" / "x.txt");
    dos.change_directory("..");
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK");

    // Another drive's directory changes; the current drive does not.
    dos.change_directory("D:sub");
    EXPECT_EQ(dos.current_drive(), 'C');
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK");
    EXPECT_EQ(dos.resolve("D:x").linux_path, root / "data" / "Sub" / "x");

    dos.change_directory("\\winpack\\upload");
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK\\UPLOAD");
    dos.change_directory("..\\..");  // never above the start directory
    EXPECT_EQ(dos.current_dir(), start);
    dos.change_directory("mail\\send");
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK\\MAIL\\SEND");

    for (const Text& bad :
         {Text("nothere"), Text("..\\..\\ulvex.cfg"), Text("a+b"), Text(""), Text("Q:\\")}) {
        EXPECT_EQ(error_of([&] { dos.change_directory(bad); }), 76) << bad;
    }
    EXPECT_EQ(dos.current_dos_path(), "C:\\WINPACK\\MAIL\\SEND");
}

TEST_F(DosFsTest, ChangeDirectoryIntoAFolderWithoutAccessGivesError75) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    fs::create_directories(start / "locked");
    fs::permissions(start / "locked", fs::perms::owner_read);
    DosFs dos = make();
    EXPECT_EQ(error_of([&] { dos.change_directory("locked"); }), 75);
    fs::permissions(start / "locked", fs::perms::owner_all);
}

TEST_F(DosFsTest, MatchListsFilesOnlyUnlessFoldersAreWanted) {
    fs::create_directories(start / "Upload" / "d.txt");
    for (const char* n : {"a.txt", "B.TXT", "c.doc", ".profile"}) touch(start / "Upload" / n);
    DosFs dos = make();

    auto names = [](const std::vector<DosFs::Match>& ms) {
        std::vector<Text> out;
        for (const auto& m : ms) out.push_back(m.name);
        return out;
    };
    EXPECT_EQ(names(dos.match("upload\\*.txt")), (std::vector<Text>{"B.TXT", "a.txt"}));
    EXPECT_EQ(names(dos.match("UPLOAD\\*.TXT", true)), (std::vector<Text>{"B.TXT", "a.txt", "d.txt"}));
    EXPECT_EQ(names(dos.match("upload\\c.doc")), (std::vector<Text>{"c.doc"}));
    EXPECT_EQ(names(dos.match("upload")), (std::vector<Text>{}));
    // A pattern that names only a folder stands for all of its files.
    EXPECT_EQ(names(dos.match("upload\\")), (std::vector<Text>{".profile", "B.TXT", "a.txt", "c.doc"}));
}

// The kept names of a folder: they follow changes made by others, whether the
// kernel reports them or only the folder's stamp tells (reports off).
TEST_F(DosFsTest, KeptNamesFollowChangesMadeByOthers) {
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "with reports" : "stamps only");
        fs::remove_all(start / "Upload");
        fs::create_directories(start / "Upload");
        host.reports = reports;
        DosFs dos = make();
        // The folder's last change lies well back, as the operator's do.
        host.clock = [] {
            struct timespec ts {};
            ::clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_sec += 10;
            return ts;
        };
        EXPECT_FALSE(dos.resolve("upload\\NEW.TXT").exists);
        const auto listed = host.reads;
        EXPECT_FALSE(dos.resolve("upload\\NEW.TXT").exists);
        EXPECT_EQ(host.reads, listed) << "an unchanged folder is not read again";

        touch(start / "Upload" / "new.txt");
        auto r = dos.resolve("upload\\NEW.TXT");
        EXPECT_TRUE(r.exists);
        EXPECT_EQ(r.linux_path, start / "Upload" / "new.txt");
        fs::rename(start / "Upload" / "new.txt", start / "Upload" / "Other.txt");
        EXPECT_FALSE(dos.resolve("upload\\NEW.TXT").exists);
        EXPECT_EQ(dos.resolve("upload\\OTHER.TXT").linux_path, start / "Upload" / "Other.txt");
        fs::remove(start / "Upload" / "Other.txt");
        EXPECT_FALSE(dos.resolve("upload\\other.txt").exists);
        EXPECT_TRUE(dos.match("upload\\*.*").empty());

        // A name with one spelling (a message name) is answered from the kept
        // names when the kernel reports on them, and looked up itself when not:
        // both see what others do.
        const std::string message = "12345678.&\xC2\xA3&";
        touch(start / "Upload" / message);
        EXPECT_TRUE(dos.resolve("upload\\12345678.&\x9C&").exists);
        fs::remove(start / "Upload" / message);
        EXPECT_FALSE(dos.resolve("upload\\12345678.&\x9C&").exists);

        // The spellings of several names at once, in order, as others change them.
        for (const char* n : {"Tool", "TOOL", "tool.exe", "tools"}) touch(start / "Upload" / n);
        using Spellings = std::vector<std::vector<std::string>>;
        EXPECT_EQ(dos.spellings(start / "Upload", {"tool", "TOOL.EXE", "none"}),
                  (Spellings{{"TOOL", "Tool"}, {"tool.exe"}, {}}));
        fs::remove(start / "Upload" / "Tool");
        touch(start / "Upload" / "TOOL.Exe");
        EXPECT_EQ(dos.spellings(start / "Upload", {"tool", "TOOL.EXE", "none"}),
                  (Spellings{{"TOOL"}, {"TOOL.Exe", "tool.exe"}, {}}));
        EXPECT_EQ(dos.spellings(start / "missing", {"tool"}), Spellings{{}});
        for (const char* n : {"TOOL", "tool.exe", "TOOL.Exe", "tools"}) fs::remove(start / "Upload" / n);

        // The start directory going away is noticed, though no look at it is
        // needed while the kernel reports on it.
        EXPECT_TRUE(dos.resolve("C:\\WINPACK\\ULVEX.CFG").exists);
        fs::rename(start, root / "moved");
        EXPECT_EQ(error_of([&] { (void)dos.resolve("C:\\WINPACK\\ULVEX.CFG"); }), 68);
        fs::rename(root / "moved", start);
    }
}

// The kept names answer a pattern as matching every name one by one would,
// in the order of the Linux names.
TEST_F(DosFsTest, EntriesInMatchAsEveryNameWould) {
    const char* names[] = {"a.upl", "B.UPL",      "c.Upl",      ".upl",      "d.upl.bak",        "upl",
                           "e.up",  "format.def", "FORMAT.DEF", "x.tar.upl", "citt\xC3\xA0.upl", "noext"};
    for (const char* n : names) touch(start / "Upload" / n);
    DosFs dos = make();
    const fs::path dir = start / "Upload";
    for (const Text pattern : {"*.UPL", "*.upl", "FORMAT.DEF", "format.def", "*.*", "*", "?.UPL",
                               "CITT\x85.UPL", "*.UP", "NOEXT"}) {
        std::vector<fs::path> expected;
        for (const auto& e : fs::directory_iterator(dir))
            if (DosFs::wildcard_match(pattern, DosFs::dos_name(e.path()))) expected.push_back(e.path());
        std::sort(expected.begin(), expected.end());
        std::vector<fs::path> got;
        for (const auto& m : dos.entries_in(dir, pattern)) {
            got.push_back(m.linux_path);
            EXPECT_EQ(m.name, DosFs::dos_name(m.linux_path));
        }
        EXPECT_EQ(got, expected) << pattern;
    }
}

// Names that come and go by the thousand (messages through upload/) are let
// go: the folder is read afresh once the removed ones outnumber it, and every
// look-up stays right on the way.
TEST_F(DosFsTest, NamesThatComeAndGoAreLetGo) {
    touch(start / "Upload" / "keep.txt");
    DosFs dos = make();
    dos.change_directory("upload");
    ASSERT_TRUE(dos.resolve("KEEP.TXT").exists);
    const auto before = host.reads;
    for (int i = 0; i < 5000; ++i) {
        const auto r = dos.resolve("M" + std::to_string(i) + ".TXT");
        ASSERT_FALSE(r.exists) << i;
        touch(r.linux_path);
        ASSERT_TRUE(dos.resolve("m" + std::to_string(i) + ".txt").exists) << i;
        fs::remove(r.linux_path);
    }
    EXPECT_TRUE(dos.resolve("KEEP.TXT").exists);
    EXPECT_EQ(dos.match("*.TXT").size(), 1U);
    EXPECT_EQ(host.reads, before + 1);
}

// Without reports, a folder read while its stamp is recent is read again by the
// next call: a change within the same tick of the file system's clock, by
// someone else or by the program itself, would leave the stamp as it was.
// Within one call it is read once, however often it is looked at.
TEST_F(DosFsTest, ARecentListingHoldsForItsOwnCallOnly) {
    for (int i = 0; i < 20; ++i) touch(start / "Upload" / ("f" + std::to_string(i) + ".txt"));
    struct stat st {};
    ASSERT_EQ(::stat((start / "Upload").c_str(), &st), 0);
    host.reports = false;
    DosFs dos = make();
    dos.change_directory("upload");
    const struct timespec changed = st.st_ctim;
    host.clock = [changed] { return changed; };  // read in the very tick of its last change

    const auto before = host.reads;
    EXPECT_EQ(dos.match("*.txt").size(), 20U);
    EXPECT_EQ(host.reads, before + 1);
    // The start directory and upload/, each read once though upload/ is
    // reached twice.
    EXPECT_TRUE(dos.resolve("..\\UPLOAD\\..\\UPLOAD\\F1.TXT").exists);
    EXPECT_EQ(host.reads, before + 3);
    EXPECT_TRUE(dos.resolve("F1.TXT").exists);
    EXPECT_EQ(host.reads, before + 4);
    // A change the program makes itself is seen without a word to DosFs.
    fs::rename(start / "Upload" / "f1.txt", start / "Upload" / "g1.txt");
    EXPECT_FALSE(dos.resolve("F1.TXT").exists);
    EXPECT_TRUE(dos.resolve("G1.TXT").exists);
    EXPECT_EQ(host.reads, before + 6);

    // Read when the change lies back: trusted from then on.
    host.clock = [changed] {
        struct timespec ts = changed;
        ts.tv_sec += 10;
        return ts;
    };
    EXPECT_TRUE(dos.resolve("F2.TXT").exists);
    EXPECT_TRUE(dos.resolve("F3.TXT").exists);
    EXPECT_EQ(host.reads, before + 7);
}

// The program's own changes keep the names right, and where the kernel reports
// them without reading the folder again: a wildcard rename lists its folder
// once.
TEST_F(DosFsTest, OwnChangesKeepTheNamesWithoutReadingAgain) {
    for (int i = 0; i < 30; ++i) touch(start / "Upload" / (std::to_string(10000000 + i) + ".&\xC2\xA3&"));
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "with reports" : "stamps only");
        host.reports = reports;
        DosFs dos = make();
        dos.change_directory("upload");
        const auto before = host.reads;
        for (const auto& m : dos.match("*.&\x9C&")) {
            const auto to = dos.resolve(DosFs::rename_target("*.TXT", m.name));
            ASSERT_FALSE(to.exists);
            fs::rename(m.linux_path, to.linux_path);
        }
        if (reports) {
            EXPECT_EQ(host.reads, before + 1);
        }
        EXPECT_EQ(dos.match("*.TXT").size(), 30U);
        EXPECT_TRUE(dos.match("*.&\x9C&").empty());
        for (const auto& m : dos.match("*.TXT")) {
            const auto back = m.linux_path.parent_path() / (m.name.substr(0, 8) + ".&\xC2\xA3&");
            fs::rename(m.linux_path, back);
        }
    }
}

}  // namespace
}  // namespace ulvex::platform

namespace ulvex::platform {
namespace {

TEST_F(DosFsTest, AnExactSpellingWinsOverTheOthers) {
    for (const char* name : {"foto.jpg", "FOTO.JPG", "Foto.jpg"}) touch(start / "Upload" / name);
    DosFs dos = make();
    for (const char* name : {"foto.jpg", "FOTO.JPG", "Foto.jpg"}) {
        const auto r = dos.resolve(Text("upload\\") + name);
        EXPECT_TRUE(r.exists);
        EXPECT_EQ(r.linux_path.filename(), name);
    }
    // A spelling of none of them: the first in order.
    EXPECT_EQ(dos.resolve("upload\\fOTO.JPG").linux_path.filename(), "FOTO.JPG");
    // Also once the folder's names are kept and the folder changes.
    fs::remove(start / "Upload" / "foto.jpg");
    EXPECT_EQ(dos.resolve("upload\\foto.jpg").linux_path.filename(), "FOTO.JPG");
    EXPECT_EQ(dos.resolve("upload\\Foto.jpg").linux_path.filename(), "Foto.jpg");
}

}  // namespace
}  // namespace ulvex::platform
