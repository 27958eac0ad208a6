// SPDX-License-Identifier: GPL-3.0-or-later
// The whole job of the built program on a machine without 7PLUS: the part
// messages it delivers decode back to the file sent, also through
// ulvex-7plus --decode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"
#include "test_decoder.hpp"

namespace ulvex::encoder {
namespace {

namespace fs = std::filesystem;
using namespace testkit;
using namespace testing_support;

// Runs ulvex in `start` with the keys as its standard input and its output
// thrown away; returns the exit status.
int run_ulvex(const fs::path& start, const std::string& keys) {
    const fs::path key_file = start.parent_path() / "keys";
    write_file(key_file, keys);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(key_file.c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::chdir(start.c_str()) != 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex";
        ::execl(program.c_str(), "ulvex", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WholeJob, DeliveredPartsDecodeBackToTheFileSent) {
    ScratchFolder scratch;
    const fs::path start = scratch.path() / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    write_file(start / "ulvex.cfg", "IW2ABC\r\n");
    std::mt19937 random(7);
    std::string data(12000, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    write_file(start / "upload" / "Photo.jpg", data);

    // Splash, file name, four defaults, description, confirmation, Esc.
    ASSERT_EQ(run_ulvex(start, "\rphoto.jpg\r\r\r\r\rFoto della stazione\rS\r\x1b"), 0);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(start / "mail" / "send"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);  // the INFO message and three parts
    // The parts as the BBS carries them, one after the other: CR line ends and
    // the "/ex" that ended each.
    std::string upl;
    for (std::size_t i = 1; i < names.size(); ++i) {
        std::string part = read_file(start / "mail" / "send" / names[i]);
        std::string lines;
        for (std::size_t p = 0; p < part.size(); ++p) {
            if (part[p] == '\r' && p + 1 < part.size() && part[p + 1] == '\n') {
                lines += '\r';
                ++p;
            } else {
                lines += part[p];
            }
        }
        upl += lines + "/ex\r";
    }
    const Decoded d = decode_upl(upl);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    // The parts carry the file's own name; the header its DOS name.
    EXPECT_EQ(d.original, "Photo.jpg");
    EXPECT_EQ(d.parts.at(0).hdr_name, "PHOTO.JPG");
    EXPECT_EQ(d.parts.size(), 3u);
    EXPECT_EQ(d.data, data);
    EXPECT_EQ(read_file(start / "upload" / "Photo.jpg"), data);

    // What the BBS delivers, as it came, in any order: ulvex-7plus --decode
    // rebuilds the file under its name in upload/.
    const fs::path out = scratch.path() / "received";
    fs::create_directories(out);
    std::string line =
        "'" + std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus' --decode --output '" + out.string() + "'";
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        line += " '" + (start / "mail" / "send" / *it).string() + "'";
    const int status = std::system((line + " > /dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file(out / "Photo.jpg") == data);
}

}  // namespace
}  // namespace ulvex::encoder
