// SPDX-License-Identifier: GPL-3.0-or-later
// The file to send, held open from the start of the job.
#include "services/sent_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::write_file;

// Each row pairs something done to the path with what change() must answer for a descriptor opened
// beforehand. Content means the same file with other size or time; name means the path no longer
// leads to the file held, even when size and bytes agree.
TEST(SentFile, WhatBecameOfTheFileSinceItWasOpened) {
    ScratchFolder scratch;
    const fs::path path = scratch / "a.bin";
    struct Case {
        const char* what;
        std::function<void()> act;
        SentFile::Change change;
    };
    const Case cases[] = {
        {"left alone", [] {}, SentFile::Change::none},
        {"read", [&] { (void)testing_support::read_file(path); }, SentFile::Change::none},
        {"grown",
         [&] {
             std::ofstream out(path, std::ios::app | std::ios::binary);
             out << "more";
         },
         SentFile::Change::content},
        {"rewritten in place, same size",
         [&] {
             // Opening with in and out together does not truncate, so writing one byte at offset 2
             // turns 0123456789 into 01Z3456789 and the size stays 10.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2);
             f << "Z";
             // Closing flushes the byte before the time is set; a flush after utimensat would move
             // the modification time again.
             f.close();
             // The access time is left as it is and the modification time set to a fixed, distant
             // second, so the case does not hang on the clock having ticked since the file was
             // opened.
             const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), later, 0);
         },
         SentFile::Change::content},
        {"taken away", [&] { fs::remove(path); }, SentFile::Change::name},
        {"replaced",
         [&] {
             // The replacement has the same ten bytes, so neither size nor content can give it
             // away.
             write_file(scratch / "other", "0123456789");
             fs::rename(scratch / "other", path);
         },
         SentFile::Change::name},
    };
    for (const Case& c : cases) {
        // Written anew for each row, because an earlier one may have removed, grown or replaced
        // the file.
        write_file(path, "0123456789");
        const SentFile file(path);
        ASSERT_TRUE(file.is_open()) << c.what;
        EXPECT_TRUE(file.regular());
        EXPECT_EQ(file.size(), 10u);
        c.act();
        EXPECT_EQ(file.change(), c.change) << c.what;
    }
}

TEST(SentFile, TheBytesHeldAreTheOperatorsWhateverBecomesOfTheName) {
    ScratchFolder scratch;
    const fs::path path = scratch / "a.bin";
    write_file(path, "original");
    SentFile file(path);
    fs::remove(path);
    // As long as "original", so only the bytes read can show which file is held.
    write_file(path, "planted!");
    char buf[16] = {};
    ASSERT_EQ(::pread(file.fd(), buf, sizeof buf, 0), 8);
    EXPECT_EQ(std::string(buf, 8), "original");
    // Handed on whole.
    SentFile moved = std::move(file);
    EXPECT_FALSE(file.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    ASSERT_EQ(::pread(moved.fd(), buf, sizeof buf, 0), 8);
}

TEST(SentFile, ANameThatLeadsOutOfItsFolderIsTold) {
    ScratchFolder scratch;
    const fs::path upload = scratch / "upload";
    fs::create_directories(upload / "sub");
    write_file(scratch / "secret.txt", "not to be sent");
    write_file(upload / "a.txt", "mine");
    write_file(upload / "sub" / "b.txt", "mine too");
    fs::create_symlink(scratch / "secret.txt", upload / "out.txt");
    // A relative target is resolved from the link's own folder, so this one climbs from upload to
    // the secret beside it.
    fs::create_symlink("../secret.txt", upload / "relative.txt");
    // Here the last part of the path is a plain file and a folder on the way is the link, so
    // checking the final name alone would miss it.
    fs::create_directory_symlink(scratch.path(), upload / "up");
    fs::create_symlink("a.txt", upload / "alias.txt");
    fs::create_symlink("sub/b.txt", upload / "down.txt");
    const std::pair<fs::path, bool> cases[] = {
        {upload / "a.txt", false},
        {upload / "alias.txt", false},
        {upload / "down.txt", false},
        {upload / "sub" / "b.txt", false},
        {upload / "out.txt", true},
        {upload / "relative.txt", true},
        {upload / "up" / "secret.txt", true},
    };
    for (const auto& [path, outside] : cases) {
        const SentFile file(path, upload);
        ASSERT_TRUE(file.is_open()) << path;
        EXPECT_EQ(file.outside_folder(), outside) << path;
    }
    // Without a folder given, the folder of the name.
    EXPECT_TRUE(SentFile(upload / "out.txt").outside_folder());
    EXPECT_FALSE(SentFile(upload / "alias.txt").outside_folder());
}

// change() goes by size and modification time, both of which can be restored; touched() must still
// notice. Setting times with utimensat itself moves the inode's status change time, which that
// call cannot put back.
TEST(SentFile, BytesChangedInPlaceWithTheTimePutBackAreTouched) {
    ScratchFolder scratch;
    const fs::path path = scratch / "a.bin";
    write_file(path, "abcdef");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const SentFile file(path);
    EXPECT_FALSE(file.touched());
    (void)testing_support::read_file(path);
    // Reading may move the access time, and that must not count as a touch.
    EXPECT_FALSE(file.touched());
    write_file(path, "abcdeX");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(file.change(), SentFile::Change::none);  // size and time as they were
    EXPECT_TRUE(file.touched());
}

TEST(SentFile, WhatCannotBeOpenedSaysWhy) {
    ScratchFolder scratch;
    const SentFile missing(scratch / "none");
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.error(), ENOENT);
    // With nothing opened there is nothing to compare, so none is no proof that a file exists;
    // is_open() has to be asked first.
    EXPECT_EQ(missing.change(), SentFile::Change::none);
    ::mkfifo((scratch / "pipe").c_str(), 0600);
    const SentFile pipe(scratch / "pipe");  // opened without waiting for a writer
    EXPECT_TRUE(pipe.is_open());
    // An open descriptor alone does not mean a plain file, so regular() is a separate question.
    EXPECT_FALSE(pipe.regular());
}

}  // namespace
}  // namespace ulvex::services
