// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services::bbs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

// --- reading the BBS -----------------------------------------------------------------

TEST(BbsSession, ReadsWhatALineAsksFor) {
    struct Case {
        const char* line;
        const char* previous;
        Ask ask;
    } cases[] = {
        // F6FBB
        {"Callsign : ", "", Ask::login},
        {"Password : ", "", Ask::password},
        {"(1) F6FBB BBS (H for help) >", "Please enter your ZIP code, like this      : NZ (ZIP code).",
         Ask::prompt},
        {"Please enter your name, like this          : N (your first name).", "", Ask::nothing},
        {"Enter the title for this message to SPLIT : ", "", Ask::title},
        {"Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : ", "", Ask::text},
        {"We have no forwarding route for ITA. SYSOP will be advised.", "", Ask::nothing},
        {"Message for SPLIT has been cancelled (message has no title).", "", Ask::nothing},
        {"Bid: 4K2ABCIW2ABC  Size: 5 bytes", "", Ask::nothing},
        // LinBPQ
        {"user:", "", Ask::login},
        {"password:", "", Ask::password},
        {">", "Please enter your Name", Ask::name},
        {">", "Hello IW2ABC", Ask::prompt},
        {"de GB7BPQ>", "", Ask::prompt},
        {"Enter Title (only):", "", Ask::title},
        {"Enter Message Text (end with /ex or ctrl/z)", "", Ask::text},
        {"Message: 6 Bid:  4K2ABCIW2ABC Size: 120", "", Ask::nothing},
        {"[BPQ-6.0.25.23-B2FWIHJM$]", "", Ask::nothing},
        {"", "", Ask::nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.line, c.previous), c.ask) << c.line;
}

TEST(BbsSession, FindsTheMessageNumberInAnAnswer) {
    struct Case {
        const char* line;
        long number;  // 0: none
    } cases[] = {
        {"Message: 6 Bid:  X Size: 120", 6},
        {"Message #101 has been killed.", 101},
        {"Msg# 2345 saved", 2345},
        {"Bid: X  Size: 5 bytes", 0},
        {"Message for SPLIT has been cancelled", 0},
    };
    for (const auto& c : cases) {
        const auto n = message_number(c.line);
        if (c.number == 0) {
            EXPECT_FALSE(n) << c.line;
        } else {
            EXPECT_EQ(n, c.number) << c.line;
        }
    }
}

TEST(BbsSession, ParsesTheTarget) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
        const char* application;
    } cases[] = {
        {"bbs.example.org", "bbs.example.org", 6300, ""},
        {"127.0.0.1:8010", "127.0.0.1", 8010, ""},
        {"node.local:8010/BBS", "node.local", 8010, "BBS"},
        {"node.local/MAIL", "node.local", 6300, "MAIL"},
        {"[::1]:23", "::1", 23, ""},
        {"", nullptr, 0, ""},
        {":23", nullptr, 0, ""},
        {"host:", nullptr, 0, ""},
        {"host:0", nullptr, 0, ""},
        {"host:65536", nullptr, 0, ""},
        {"host:23x", nullptr, 0, ""},
        {"host/", nullptr, 0, ""},
        {"host/B B", nullptr, 0, ""},
        {"[::1", nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        const auto got = parse_target(c.text);
        if (c.host == nullptr) {
            EXPECT_TRUE(std::holds_alternative<Text>(got)) << c.text;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Target>(got)) << c.text << ": " << std::get<Text>(got);
        const auto& t = std::get<Target>(got);
        EXPECT_EQ(t.host, c.host) << c.text;
        EXPECT_EQ(t.port, c.port) << c.text;
        EXPECT_EQ(t.application, c.application) << c.text;
    }
    EXPECT_EQ(shown_target(std::get<Target>(parse_target("[::1]:23/BBS"))), "[::1]:23/BBS");
}

TEST(BbsSession, ParsesTheTimeOut) {
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout(nullptr)), 30s);
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout("")), 30s);
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout("5")), 5s);
    for (const char* bad : {"0", "-1", "3601", "99999999999999999999", "5s", " 5"})
        EXPECT_TRUE(std::holds_alternative<Text>(parse_timeout(bad))) << bad;
}

// --- files ------------------------------------------------------------------------------

class BbsFiles : public ::testing::Test {
protected:
    testing_support::ScratchFolder scratch{"bbs"};
    const fs::path dir = scratch.path();
};

TEST_F(BbsFiles, ThePasswordFileIsNamedByTheVariableOrTheHome) {
    EXPECT_EQ(password_file("/x/pw", "/home/op"), fs::path("/x/pw"));
    EXPECT_EQ(password_file(nullptr, "/home/op"), fs::path("/home/op/.config/ulvex/bbs-password"));
    EXPECT_EQ(password_file("", "/home/op"), fs::path("/home/op/.config/ulvex/bbs-password"));
    EXPECT_EQ(password_file(nullptr, "relative"), fs::path());
    EXPECT_EQ(password_file(nullptr, nullptr), fs::path());
}

TEST_F(BbsFiles, APasswordIsReadOnlyFromAFileOfThisUserAlone) {
    const fs::path good = dir / "good";
    write_file(good, "s3cret\r\nsecond line\n");
    ::chmod(good.c_str(), 0600);
    EXPECT_EQ(std::get<Secret>(read_password(good)).value, "s3cret");

    struct Case {
        const char* what;
        std::function<fs::path()> make;
        const char* says;
    } cases[] = {
        {"readable by others",
         [&] {
             write_file(dir / "open", "s3cret\n");
             ::chmod((dir / "open").c_str(), 0644);
             return dir / "open";
         },
         "accessibile ad altri"},
        {"readable by the group",
         [&] {
             write_file(dir / "group", "s3cret\n");
             ::chmod((dir / "group").c_str(), 0640);
             return dir / "group";
         },
         "accessibile ad altri"},
        {"a planted link to a good file",
         [&] {
             fs::create_symlink(good, dir / "link");
             return dir / "link";
         },
         "collegamento"},
        {"a folder",
         [&] {
             fs::create_directory(dir / "folder");
             ::chmod((dir / "folder").c_str(), 0700);
             return dir / "folder";
         },
         "non e' un file"},
        {"a FIFO",
         [&] {
             ::mkfifo((dir / "fifo").c_str(), 0600);
             return dir / "fifo";
         },
         "non e' un file"},
        {"empty",
         [&] {
             write_file(dir / "empty", "\n");
             ::chmod((dir / "empty").c_str(), 0600);
             return dir / "empty";
         },
         "vuoto"},
        {"missing", [&] { return dir / "missing"; }, "non esiste"},
    };
    for (const auto& c : cases) {
        const auto got = read_password(c.make());
        ASSERT_TRUE(std::holds_alternative<Text>(got)) << c.what;
        EXPECT_NE(std::get<Text>(got).find(c.says), Text::npos) << c.what << ": " << std::get<Text>(got);
    }
}

TEST_F(BbsFiles, TheTranscriptReplacesItsOwnFileAndFollowsNoLink) {
    const fs::path log = dir / kTranscriptName;
    {
        Transcript t;
        ASSERT_FALSE(t.open(log));
        t.sent("SB SPLIT @ ITA $X");
        t.received("Enter Title (only):\x1b[2J");
    }
    EXPECT_EQ(read_file(log), ">> SB SPLIT @ ITA $X\n<< Enter Title (only):\\x1B[2J\n");
    {
        Transcript t;  // the next job's replaces it
        ASSERT_FALSE(t.open(log));
        t.note("x");
    }
    EXPECT_EQ(read_file(log), "-- x\n");

    const fs::path victim = dir / "victim";
    write_file(victim, "the operator's\n");
    fs::remove(log);
    fs::create_symlink(victim, log);
    Transcript through_link;
    EXPECT_TRUE(through_link.open(log));
    fs::remove(log);
    fs::create_hard_link(victim, log);
    Transcript hard_link;
    EXPECT_TRUE(hard_link.open(log));
    EXPECT_EQ(read_file(victim), "the operator's\n");
}

// --- a scripted LinBPQ over a real socket ------------------------------------------------

// Plays LinBPQ's telnet port, node and BBS as seen: the telnet offers, user: and
// password:, a node without a prompt that waits for the application's name, a
// first contact that takes the next line as the name, CR LF line ends.
class FakeBpq {
public:
    struct Stored {
        long number;
        std::string bid, to, title, body;
        bool killed = false;
    };

    FakeBpq() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBpq() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::uint16_t port = 0;
    // Messages whose "/EX" is followed by a dropped connection instead of an answer (once each).
    std::set<int> drop_after_end;
    // BIDs the BBS holds before the job.
    std::set<std::string> held;
    // Messages whose "/EX" is followed by a dropped connection, nothing stored (once each).
    std::set<int> lose_at_end;
    // A message stored before the job.
    void store(Stored s) {
        std::lock_guard lock(mutex_);
        held.insert(s.bid);
        stored_.push_back(std::move(s));
    }

    std::vector<Stored> stored() {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    bool bare_line_ends() {
        std::lock_guard lock(mutex_);
        return bare_;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

private:
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            conversation(fd);
            ::close(fd);
        }
    }

    void put(int fd, std::string_view s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

    // The next line from the client; nothing when it closed.
    std::optional<std::string> take(int fd) {
        for (;;) {
            const auto end = in_.find("\r\n");
            const auto bare = in_.find_first_of("\r\n");
            if (bare != std::string::npos && bare != end) {
                std::lock_guard lock(mutex_);
                bare_ = true;
            }
            if (end != std::string::npos) {
                std::string line = in_.substr(0, end);
                in_.erase(0, end + 2);
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
                return line;
            }
            char b[4096];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) return std::nullopt;
            for (ssize_t i = 0; i < n; ++i) {
                const auto c = static_cast<unsigned char>(b[i]);
                if (iac_ > 0) {
                    std::lock_guard lock(mutex_);
                    replies_ += static_cast<char>(c);
                    --iac_;
                } else if (c == 255) {
                    std::lock_guard lock(mutex_);
                    replies_ += static_cast<char>(c);
                    iac_ = 2;
                } else {
                    in_ += static_cast<char>(c);
                }
            }
        }
    }

    void conversation(int fd) {
        in_.clear();
        iac_ = 0;
        put(fd, "\xff\xfb\x03\xff\xfb\x01user:");
        const auto user = take(fd);
        if (!user) return;
        put(fd, "password:");
        const auto password = take(fd);
        if (!password || *password != "s3cret") return put(fd, "Sorry, Invalid User or Password\r\n");
        put(fd, "\r\nConnected to N0DE's Telnet Server\r\n\r\n");
        const auto application = take(fd);
        if (!application || *application != "BBS") return;
        put(fd, "N0DE:N0DE} Connected to BBS\r\n[BPQ-6.0.25.23-B2FWIHJM$]\r\n");
        if (!known_.count(*user)) {
            put(fd, "Please enter your Name\r\n>\r\n");
            const auto name = take(fd);
            if (!name) return;
            known_.insert(*user);
            put(fd, "Hello " + *name + ". Latest Message is 5, Last listed is 0\r\n");
        }
        const std::string prompt = "de N0BBS>\r\n";
        put(fd, prompt);
        for (;;) {
            const auto line = take(fd);
            if (!line) return;
            if (*line == "B") return put(fd, "*** Disconnected from Stream 1\r\n");
            if (line->rfind("K ", 0) == 0) {
                const long n = std::stol(line->substr(2));
                std::lock_guard lock(mutex_);
                for (auto& s : stored_)
                    if (s.number == n) s.killed = true;
                put(fd, "Message #" + std::to_string(n) + " Killed\r\n" + prompt);
                continue;
            }
            if (line->rfind("R ", 0) == 0) {
                // Read as LinBPQ shows it: the header with the BID, the body.
                const long n = std::stol(line->substr(2));
                std::lock_guard lock(mutex_);
                std::string out = "Message " + std::to_string(n) + " not found\r\n";
                for (const auto& s : stored_) {
                    if (s.number != n || s.killed) continue;
                    out = "From: " + *user + "\r\nTo: " + s.to + "\r\nType/Status: BN\r\nDate/Time: 26-Dec 10:00Z\r\n" +
                          "Bid: " + s.bid + "\r\nTitle: " + s.title + "\r\n\r\n" + s.body + "\r\n\r\n[End of Message #" +
                          std::to_string(n) + " from " + *user + "]\r\n";
                }
                put(fd, out + prompt);
                continue;
            }
            if (*line == "L" || *line == "L< " + *user) {
                std::string list;
                std::lock_guard lock(mutex_);
                for (auto it = stored_.rbegin(); it != stored_.rend(); ++it) {
                    if (it->killed) continue;
                    list += std::to_string(it->number) + "      26-Dec B      " +
                            std::to_string(it->body.size()) + " " + it->to + "  @ITA   " + *user + " " +
                            it->title + "\r\n";
                }
                put(fd, list + prompt);
                continue;
            }
            if (line->rfind("S", 0) != 0) {
                put(fd, "*** Error: Invalid Command\r\n" + prompt);
                continue;
            }
            const auto dollar = line->find('$');
            const std::string bid = dollar == std::string::npos ? "" : line->substr(dollar + 1);
            if (held.count(bid)) {
                put(fd, "*** Error- Message already received\r\n" + prompt);
                continue;
            }
            put(fd, "Enter Title (only):\r\n");
            const auto title = take(fd);
            if (!title) return;
            put(fd, "Enter Message Text (end with /ex or ctrl/z)\r\n");
            std::string body;
            for (;;) {
                const auto text = take(fd);
                if (!text) return;
                if (*text == "/EX") break;
                body += *text + "\r\n";
            }
            {
                std::lock_guard lock(mutex_);
                if (lose_at_end.erase(ended_ + 1)) {
                    ++ended_;
                    return;
                }
            }
            held.insert(bid);
            const long number = next_number_++;
            {
                std::lock_guard lock(mutex_);
                stored_.push_back({number, bid, line->substr(3, line->find(' ', 3) - 3), *title, body});
                ++ended_;
                if (drop_after_end.erase(ended_)) return;
            }
            put(fd, "Message: " + std::to_string(number) + " Bid:  " + bid +
                        " Size: " + std::to_string(body.size()) + "\r\n" +
                        "@BBS specified, but no forwarding info is available - msg may not be delivered\r\n" +
                        prompt);
        }
    }

    int listener_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::string in_;
    int iac_ = 0;
    std::set<std::string> known_;
    long next_number_ = 6;
    int ended_ = 0;
    std::vector<Stored> stored_;
    std::vector<std::string> lines_;
    std::string replies_;
    bool bare_ = false;
    int connections_ = 0;
};

class BpqDelivery : public BbsFiles {
protected:
    std::vector<fbb::Message> job(int count) {
        std::vector<fbb::Message> out;
        for (int i = 1; i <= count; ++i) {
            fbb::Message m;
            m.type = "B";
            m.recipient = "SPLIT";
            m.route = "ITA";
            m.title = "(Ulvex)" + std::to_string(i) + "/" + std::to_string(count) + " TEST.ZIP";
            m.body = {"go_7+. 00" + std::to_string(i) + " of 00" + std::to_string(count) + " \xe1\xb0 line",
                      "", "second line \xfe"};
            m.bid = "B" + std::to_string(i) + "IW2ABC";
            out.push_back(m);
        }
        return out;
    }

    SessionDelivery how(FakeBpq& bbs) {
        SessionDelivery h;
        h.target = {"127.0.0.1", bbs.port, "BBS"};
        h.session.callsign = "IW2ABC";
        h.session.application = "BBS";
        h.session.timeout = 5s;
        h.session.node_quiet = 300ms;
        const fs::path pw = dir / "bbs-password";
        write_file(pw, "s3cret\n");
        ::chmod(pw.c_str(), 0600);
        h.session.password = [pw] { return read_password(pw); };
        h.reconnect_pause = 10ms;
        h.transcript = &transcript;
        h.say = [this](const Text& line) { said.push_back(line); };
        return h;
    }

    Transcript transcript;
    std::vector<Text> said;
};

TEST_F(BpqDelivery, AJobIsDeliveredThroughTheNodeWithAFirstContact) {
    FakeBpq bbs;
    ASSERT_FALSE(transcript.open(dir / kTranscriptName));
    const auto messages = job(3);
    const auto outcome = deliver(messages, how(bbs));
    ASSERT_TRUE(outcome.delivered) << outcome.reason;
    const auto stored = bbs.stored();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].bid, messages[i].bid);
        EXPECT_EQ(stored[i].to, "SPLIT");
        EXPECT_EQ(stored[i].title, messages[i].title);
        EXPECT_EQ(stored[i].body, messages[i].body[0] + "\r\n\r\n" + messages[i].body[2] + "\r\n");
        EXPECT_EQ(outcome.fates[i], Fate::delivered);
        EXPECT_EQ(outcome.numbers[i], stored[i].number);
    }
    // The client's lines: user, password, application, name, then the messages; CR LF each.
    const auto lines = bbs.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"IW2ABC", "s3cret", "BBS", "IW2ABC", "SB SPLIT @ ITA $B1IW2ABC"}));
    EXPECT_EQ(lines.back(), "B");
    EXPECT_FALSE(bbs.bare_line_ends());
    EXPECT_EQ(bbs.replies(), "\xff\xfe\x03\xff\xfe\x01");
    const std::string log = read_file(dir / kTranscriptName);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_NE(log.find(">> (la password)"), std::string::npos);
    EXPECT_NE(log.find("<< de N0BBS>"), std::string::npos);
}

TEST_F(BpqDelivery, ARefusalInTheMiddleKillsWhatWasDelivered) {
    FakeBpq bbs;
    const auto messages = job(4);
    bbs.held = {messages[2].bid};
    const auto outcome = deliver(messages, how(bbs));
    EXPECT_FALSE(outcome.delivered);
    EXPECT_NE(outcome.reason.find("messaggio 3/4"), Text::npos) << outcome.reason;
    EXPECT_NE(outcome.reason.find("already received"), Text::npos) << outcome.reason;
    EXPECT_EQ(outcome.fates,
              (std::vector<Fate>{Fate::withdrawn, Fate::withdrawn, Fate::not_sent, Fate::not_sent}));
    const auto stored = bbs.stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].killed && stored[1].killed);
}

TEST_F(BpqDelivery, ADroppedConnectionIsMadeAgainAndNothingIsStoredTwice) {
    FakeBpq bbs;
    bbs.drop_after_end = {2};  // message 2 is stored, its answer never comes
    const auto messages = job(3);
    const auto outcome = deliver(messages, how(bbs));
    ASSERT_TRUE(outcome.delivered) << outcome.reason;
    const auto stored = bbs.stored();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].bid, messages[i].bid);
        EXPECT_FALSE(stored[i].killed);
    }
    EXPECT_EQ(bbs.connections(), 2);
}

TEST_F(BpqDelivery, APasswordFileOthersCanReadIsRefusedAndNothingIsSent) {
    FakeBpq bbs;
    auto h = how(bbs);
    ::chmod((dir / "bbs-password").c_str(), 0644);
    const auto outcome = deliver(job(2), h);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_NE(outcome.reason.find("accessibile ad altri"), Text::npos) << outcome.reason;
    EXPECT_EQ(bbs.lines(), std::vector<std::string>{"IW2ABC"});
    EXPECT_TRUE(bbs.stored().empty());
}

TEST_F(BpqDelivery, ABbsThatIsNotListeningIsToldAsSuch) {
    std::uint16_t port = 0;
    {
        FakeBpq gone;
        port = gone.port;
    }
    FakeBpq unused;
    auto h = how(unused);
    h.target.port = port;
    const auto outcome = deliver(job(1), h);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_NE(outcome.reason.find("connessione rifiutata"), Text::npos) << outcome.reason;
    EXPECT_EQ(outcome.fates, std::vector<Fate>{Fate::not_sent});
}

TEST_F(BpqDelivery, AStopRequestEndsTheSessionAndKillsWhatWasSent) {
    FakeBpq bbs;
    auto h = how(bbs);
    std::size_t accepted = 0;
    h.accepted = [&](std::size_t) { ++accepted; };
    h.stop = [&] { return accepted >= 2; };
    const auto outcome = deliver(job(4), h);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.reason, "consegna interrotta");
    const auto stored = bbs.stored();
    ASSERT_GE(stored.size(), 2u);
    for (const auto& s : stored) EXPECT_TRUE(s.killed) << s.title;
}

TEST_F(BpqDelivery, AMessageWithoutAnAnswerIsNeverTakenForAnEarlierOneOfTheSameTitle) {
    FakeBpq bbs;
    const auto messages = job(3);
    // An earlier job of the same file: the same titles, other BIDs.
    for (long n = 1; n <= 3; ++n) {
        const auto& m = messages[static_cast<std::size_t>(n - 1)];
        bbs.store({n, "OLD" + std::to_string(n) + "IW2ABC", "SPLIT", m.title, "old body\r\n"});
    }
    bbs.lose_at_end = {2};  // message 2's end is never answered, and it is not stored
    auto h = how(bbs);
    h.reconnects = 0;
    const auto outcome = deliver(messages, h);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.fates, (std::vector<Fate>{Fate::withdrawn, Fate::in_doubt, Fate::not_sent}));
    for (const auto& s : bbs.stored()) EXPECT_EQ(s.killed, s.bid == messages[0].bid) << s.number << " " << s.bid;
    // Nothing is killed but by a number the BBS named or a BID read back.
    for (const auto& line : bbs.lines()) {
        if (line.rfind("K ", 0) == 0) {
            EXPECT_EQ(line, "K " + std::to_string(*outcome.numbers[0]));
        }
    }
}

}  // namespace
}  // namespace ulvex::services::bbs
