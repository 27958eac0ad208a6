// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a job's part messages against the file sent.
#include "services/part_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "encoder/decoder_files.hpp"
#include "encoder/encoder.hpp"
#include "platform/toolkit/fd.hpp"
#include "support/byte_streams.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;

using testing_support::StringSink;
using testing_support::StringSource;
using testing_support::write_file;

// The part messages a job makes of `data`: the encoder's output with the
// program's template, cut at every "/ex", lines ended by CR LF.
std::vector<std::string> part_messages(const std::string& data, std::uint64_t lines) {
    encoder::Job job;
    // 62 * 82 is 5084, and 30000 bytes at 5084 to a part come to a little under six, hence the six
    // messages that the first test asserts.
    job.plan = encoder::plan_parts(static_cast<std::int64_t>(62 * lines), data.size());
    job.names = encoder::make_names("PHOTO.JPG");
    job.stamp = "5D914BC6";
    job.sections = encoder::parse_template(
        "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n");
    job.terminator = "/ex";
    StringSource in(data);
    StringSink out;
    encoder::write_parts(job, in, out);
    // One empty message stands ready so that back() is valid from the first line. A "/ex" line
    // closes the message being filled and opens the next.
    std::vector<std::string> messages(1);
    std::size_t start = 0;
    // Lines are cut at a lone CR and the CR LF is put on when a line is kept. An LF after the CR
    // would stay at the head of the next line, and "/ex" would then not match. Text after the last
    // CR is dropped.
    for (std::size_t cr; (cr = out.s.find('\r', start)) != std::string::npos; start = cr + 1) {
        const std::string line = out.s.substr(start, cr - start);
        if (line == "/ex") {
            messages.emplace_back();
        } else {
            messages.back() += line + "\r\n";
        }
    }
    // The last "/ex" has already opened one more message, which belongs to no part, so it goes.
    messages.pop_back();
    return messages;
}

class PartCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(12);
        data.resize(30000);
        for (auto& c : data) c = static_cast<char>(rng());
        write_file(dir / "PHOTO.JPG", data);
        messages = part_messages(data, 82);
    }
    // Writes the messages as files and checks them against the file sent,
    // opened as the job opens it (not there: no descriptor).
    bool check(const std::vector<std::string>& ms) {
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < ms.size(); ++i) {
            paths.push_back(dir / ("part" + std::to_string(paths.size())));
            write_file(paths.back(), ms[i]);
        }
        const platform::Fd sent(::open((dir / "PHOTO.JPG").c_str(), O_RDONLY | O_CLOEXEC));
        return check_parts(paths, sent.get());
    }
    testing_support::ScratchFolder scratch{"part-check"};
    const fs::path dir = scratch.path();
    std::string data;
    std::vector<std::string> messages;
};

TEST_F(PartCheckTest, TheJobsOwnPartsAreWhole) {
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_TRUE(check(messages));
}

TEST_F(PartCheckTest, DamageLossAndAnotherFileAreFound) {
    struct Case {
        const char* what;
        std::vector<std::string> ms;
    };
    auto changed = messages;
    changed[2][changed[2].size() / 2] ^= 0x01;
    auto cut = messages;
    cut[5].resize(cut[5].size() - 200);
    auto cut_between = messages;
    cut_between[3].resize(cut_between[3].size() / 3);
    const std::vector<Case> cases = {
        {"a part lost", {messages[0], messages[1], messages[3], messages[4], messages[5]}},
        {"two parts swapped", {messages[0], messages[2], messages[1], messages[3], messages[4], messages[5]}},
        {"a part twice",
         {messages[0], messages[1], messages[1], messages[2], messages[3], messages[4], messages[5]}},
        {"the last part lost", {messages.begin(), messages.end() - 1}},
        {"a changed byte", changed},
        {"the output cut short", cut},
        {"a part cut in the middle", cut_between},
        {"no part at all", {"B\r\nSPLIT\r\nITA\r\n"}},
    };
    for (const auto& c : cases) EXPECT_FALSE(check(c.ms)) << c.what;
}

// A part that the receiving side would mend was made wrong: the job's own
// check takes no mended line, header or stop line, and no part without its
// stop line.
TEST_F(PartCheckTest, NothingTheDecoderWouldMendIsWhole) {
    auto line_of = [](std::string& m, const std::string& start) -> std::string& {
        static std::string none;
        std::size_t at = 0;
        for (std::size_t end; (end = m.find("\r\n", at)) != std::string::npos; at = end + 2)
            if (m.compare(at, start.size(), start) == 0 && end - at == 69) {
                none = m.substr(at, end - at);
                return none;
            }
        return none;
    };
    auto with = [&](std::size_t k, const std::string& start, auto&& change) {
        auto ms = messages;
        std::string line = line_of(ms[k], start);
        const std::size_t at = ms[k].find(line);
        change(line);
        ms[k].replace(at, 69, line);
        return ms;
    };
    const std::string code = messages[2].substr(messages[2].find(" go_7+.") + 71, 2);  // a code line's start
    auto stop_lost = messages;
    stop_lost[4].erase(stop_lost[4].find(" stop_7+."));
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"a code line one symbol changed",
         with(2, code, [](std::string& l) { l[20] = l[20] == 'A' ? 'B' : 'A'; })},
        {"a code line one symbol lost", with(2, code, [](std::string& l) { l.erase(20, 1); })},
        {"a code line one symbol added", with(2, code, [](std::string& l) { l.insert(20, "A"); })},
        {"a header one byte changed",
         with(3, " go_7+.", [](std::string& l) { l[40] = l[40] == '1' ? '2' : '1'; })},
        {"a stop line one byte changed", with(1, " stop_7+.", [](std::string& l) { l[30] = 'x'; })},
        {"a part without its stop line", stop_lost},
    };
    for (const auto& [what, ms] : cases) {
        // The decoder reads them whole...
        encoder::PartIndex index;
        for (const auto& m : ms) {
            index.feed(m.data(), m.size());
            index.end_input();
        }
        const auto files = index.files();
        ASSERT_EQ(files.size(), 1u) << what;
        EXPECT_EQ(encoder::problems_of(files.front()), std::vector<std::string>{}) << what;
        // ...the job's check does not.
        EXPECT_FALSE(check(ms)) << what;
    }
}

TEST_F(PartCheckTest, TheFileSentMustBeTheOneEncoded) {
    std::string other = data;
    other[12345] ^= 0x20;
    write_file(dir / "PHOTO.JPG", other);
    EXPECT_FALSE(check(messages)) << "one byte changed";

    write_file(dir / "PHOTO.JPG", data + "x");
    EXPECT_FALSE(check(messages)) << "one byte more";
    write_file(dir / "PHOTO.JPG", data.substr(0, data.size() - 1));
    EXPECT_FALSE(check(messages)) << "one byte less";

    // A file that is not there, or cannot be read, is never a match.
    fs::remove(dir / "PHOTO.JPG");
    EXPECT_FALSE(check(messages)) << "no file";
    fs::create_directory(dir / "PHOTO.JPG");
    EXPECT_FALSE(check(messages)) << "a folder";
}

TEST_F(PartCheckTest, TheFileHeldOpenIsComparedWhateverBecameOfItsName) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        paths.push_back(dir / ("part" + std::to_string(i)));
        write_file(paths.back(), messages[i]);
    }
    const int fd = ::open((dir / "PHOTO.JPG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Read from the start, wherever the descriptor stands.
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    // Taken away, and another file put under its name: the bytes held are the ones compared.
    fs::remove(dir / "PHOTO.JPG");
    write_file(dir / "PHOTO.JPG", "another file");
    EXPECT_TRUE(check_parts(paths, fd));
    ::close(fd);

    const int other = ::open((dir / "PHOTO.JPG").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(check_parts(paths, other));
    ::close(other);

    EXPECT_FALSE(check_parts(paths, -1));
}

TEST_F(PartCheckTest, AMessageThatCannotBeReadIsNotWhole) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        paths.push_back(dir / ("part" + std::to_string(i)));
        write_file(paths.back(), messages[i]);
    }
    const platform::Fd sent(::open((dir / "PHOTO.JPG").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(check_parts(paths, sent.get()));
    // One of them gone, or a folder in its place.
    fs::remove(paths[2]);
    EXPECT_FALSE(check_parts(paths, sent.get())) << "a part gone";
    fs::create_directory(paths[2]);
    EXPECT_FALSE(check_parts(paths, sent.get())) << "a folder for a part";
}

}  // namespace
}  // namespace ulvex::services
