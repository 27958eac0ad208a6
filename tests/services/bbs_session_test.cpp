// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

TEST(BbsSession, ReadsWhatALineAsksForByItsExactForm) {
    // `previous` is the line that came before, since one line can mean two things: ">" after
    // "Please enter your Name" asks for the name, and after "Hello IW2ABC" it asks for nothing.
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
        {"(2) F6FBB BBS (H for help) >", "", Ask::prompt},
        {"Please enter your name, like this          : N (your first name).", "", Ask::nothing},
        {"Enter the title for this message to SPLIT : ", "", Ask::title},
        {"Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : ", "", Ask::text},
        {"We have no forwarding route for ITA. SYSOP will be advised.", "", Ask::nothing},
        {"Message for SPLIT has been cancelled (message has no title).", "", Ask::nothing},
        {"Bid: 4K2ABCIW2ABC  Size: 5 bytes", "", Ask::nothing},
        {"ENTER = continue, A = Abort, R/V # = Read message # ->", "", Ask::pager},
        {"ENTER = continue, A = Abort, N = Next, C = remove paging -->", "", Ask::pager},
        {"Go on anyway (Y/N) ? ", "", Ask::read_only},
        {"Logon Ok. Type NP to change password.", "", Ask::nothing},
        // LinBPQ
        {"user:", "", Ask::login},
        {"password:", "", Ask::password},
        {">", "Please enter your Name", Ask::name},
        {">", "Hello IW2ABC", Ask::nothing},
        {"de GB7BPQ>", "", Ask::prompt},
        {"Enter Title (only):", "", Ask::title},
        {"Enter Message Text (end with /ex or ctrl/z)", "", Ask::text},
        {"Message: 6 Bid:  4K2ABCIW2ABC Size: 120", "", Ask::nothing},
        {"[BPQ-6.0.25.23-B2FWIHJM$]", "", Ask::nothing},
        {"<A>bort, <R Msg(s)>, <CR> = Continue..>", "", Ask::pager},
        {"<A>bort, <CR> Continue..>", "", Ask::pager},
        {"<A>bort, <R Message>, <CR> = Continue..>", "", Ask::pager},
        {"Type PASS to set your password:", "", Ask::nothing},
        {"Change your password: ask the sysop", "", Ask::nothing},
        // Banner lines that look like questions or prompts are neither.
        {"Forgot your password?", "", Ask::nothing},
        {"Your callsign:", "", Ask::nothing},
        {"Welcome, read the news ->", "", Ask::nothing},
        {"Messages for you >", "", Ask::nothing},
        {"Please enter the subject:", "", Ask::nothing},
        {"", "", Ask::nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.line, c.previous), c.ask) << c.line;
    // Only a question each BBS leaves without a line end counts before one comes.
    EXPECT_EQ(classify_unended("Password : "), Ask::password);
    EXPECT_EQ(classify_unended("user:"), Ask::login);
    EXPECT_EQ(classify_unended("ENTER = continue, A = Abort, R/V # = Read message # ->"), Ask::pager);
    // With its line end this same text is a prompt, and the title line below is a title question.
    // ScriptedBbs sends both with a line end, so without one they do not count yet.
    EXPECT_EQ(classify_unended("(1) F6FBB BBS (H for help) >"), Ask::nothing);
    EXPECT_EQ(classify_unended("Note: your password:"), Ask::nothing);
    EXPECT_EQ(classify_unended("Enter Title (only):"), Ask::nothing);
}

TEST(BbsSession, ReadsAcceptanceAndKillAnswersByTheirExactForm) {
    // An acceptance must fit its form from start to end. "Message: 10 Bid: BIDQ0001 Size: 32"
    // alone would pass, but the added "(not stored)" turns it into a refusal, and a wrong reading
    // there would report a lost message as delivered.
    struct Case {
        const char* line;
        const char* bid;  // nullptr: not an acceptance
        long number;      // 0: none
    } cases[] = {
        {"Bid: BIDA0002  Size: 14 bytes", "BIDA0002", 0},
        {"Mid: BIDA0001  Size: 30 bytes", "BIDA0001", 0},
        {"  Bid: BIDT0001  Size: 2 bytes", "BIDT0001", 0},
        {"Message: 10 Bid:  BIDQ0001 Size: 32", "BIDQ0001", 10},
        {"NO - BID BIDQ0001 held for review, message not stored", nullptr, 0},
        {"Message accepted and held for sysop revision prior to release.", nullptr, 0},
        {"BIDQ0001 Size: 32", nullptr, 0},
        {"Bid: BIDA0002 stored", nullptr, 0},
        {"Message: 10 Bid: BIDQ0001 Size: 32 (not stored)", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto a = acceptance(c.line);
        // The `continue` matters: `a` holds nothing for these rows, so the checks below must not
        // look into it.
        if (c.bid == nullptr) {
            EXPECT_FALSE(a) << c.line;
            continue;
        }
        ASSERT_TRUE(a) << c.line;
        EXPECT_EQ(a->bid, c.bid) << c.line;
        // F6FBB's form carries no message number, so an absent one is mapped to the table's 0.
        EXPECT_EQ(a->number.value_or(0), c.number) << c.line;
    }
    EXPECT_EQ(killed_number("Message #101 has been killed."), 101);
    EXPECT_EQ(killed_number("Message #10 Killed"), 10);
    // Several of these refusals carry a number in the same "#101" form as a confirmation, so
    // finding a number is no proof that the message was killed.
    for (const char* no : {"Kill of message #102 failed: message is held", "*** Error : You cannot kill message #101.",
                           "Not your message", "Message 10 not found", "Message #10 not Killed",
                           "*** Error : Message #999 does not exist."})
        EXPECT_FALSE(killed_number(no)) << no;
}

TEST(BbsSession, ShowsWhatTheBbsSaysWithControlBytesEscapedAndCut) {
    // ESC becomes \x1B and BEL becomes \x07 as visible text. The backslash is doubled so that a
    // literal one sent by the BBS cannot be mistaken for the start of such an escape.
    EXPECT_EQ(shown_safely("\x1b]0;OWNED-BY-BBS\a\x1b[?1049h back\\slash"),
              "\\x1B]0;OWNED-BY-BBS\\x07\\x1B[?1049h back\\\\slash");
    // The limit counts the kept text alone; the three dots come on top of it.
    EXPECT_EQ(shown_safely(std::string(500, 'x')), std::string(kShownLongest, 'x') + "...");
}

TEST(BbsSession, CutsLinesAtEveryLineEndAndKeepsALongLineShort) {
    LineReader r;
    // The lengths are given because the second piece holds NUL bytes, at which a plain C string
    // would stop. The pieces also split line ends: the CR after "two" gets its NUL from the second
    // feed, and the CR after "five" gets its LF from the third. Each pair must end one line, not
    // two.
    r.feed(std::string("one\r\ntwo\r", 9));
    r.feed(std::string("\0three\r\0\r\nfour\nfive\r", 20));
    r.feed("\nsix");
    std::vector<std::string> lines;
    while (auto l = r.next()) lines.push_back(l->text);
    // The empty entry comes from the CR LF that directly follows the CR NUL after "three": a
    // second line end in a row is a real empty line and is kept.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "four", "five"}));
    // partial() only looks at the unfinished line, while take_partial() hands it out and leaves
    // the reader empty.
    EXPECT_EQ(r.partial(), "six");
    EXPECT_EQ(r.take_partial().text, "six");
    EXPECT_EQ(r.partial(), "");

    // Ten megabytes in one line, as a network gives them: a short line is kept.
    const std::string chunk(4096, 'A');
    // 10 MiB in pieces of 4096 bytes makes 2560 feeds without a line end.
    for (std::size_t n = 0; n < 10 * 1024 * 1024 / chunk.size(); ++n) r.feed(chunk);
    r.feed("\r\nafter\r\n");
    const auto big = r.next();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->text, std::string(LineReader::kKeptLongest, 'A'));
    // `cut` counts the bytes dropped from the line, so the kept length and `cut` add up to the
    // 10485760 bytes fed. The line after it must come out whole, which shows that the cutting ends
    // with the line.
    EXPECT_EQ(big->cut, 10u * 1024 * 1024 - LineReader::kKeptLongest);
    EXPECT_EQ(r.next()->text, "after");
}

// The number has to be the message's own: the 5 in "Size: 5 bytes" and the 120 after "Size:" are
// not taken for it.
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
    // A target is a host with an optional ":port" and an optional "/application"; without a port
    // it is 6300. A separator with nothing after it is refused, and so are port 0, ports above
    // 65535 and an application with a space. An IPv6 address needs brackets, since its own colons
    // would otherwise run into the one before the port.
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
        // The message after << is evaluated only when the check fails. That is needed here, since
        // std::get<Text> throws when the variant holds a Target.
        ASSERT_TRUE(std::holds_alternative<Target>(got)) << c.text << ": " << std::get<Text>(got);
        const auto& t = std::get<Target>(got);
        EXPECT_EQ(t.host, c.host) << c.text;
        EXPECT_EQ(t.port, c.port) << c.text;
        EXPECT_EQ(t.application, c.application) << c.text;
    }
    // Showing a target puts the brackets back, although t.host is kept without them, so that the
    // shown text can be parsed again.
    EXPECT_EQ(shown_target(std::get<Target>(parse_target("[::1]:23/BBS"))), "[::1]:23/BBS");
}

TEST(BbsSession, ParsesTheTimeOut) {
    // An unset and an empty setting both mean 30 seconds. Other values are whole seconds written
    // as digits alone, so "5s" and " 5" are refused instead of being read as 5, and so are 0 and
    // 3601.
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout(nullptr)), 30s);
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout("")), 30s);
    EXPECT_EQ(std::get<std::chrono::milliseconds>(parse_timeout("5")), 5s);
    for (const char* bad : {"0", "-1", "3601", "99999999999999999999", "5s", " 5"})
        EXPECT_TRUE(std::holds_alternative<Text>(parse_timeout(bad))) << bad;
}

// --- files ------------------------------------------------------------------------------

class BbsFiles : public ::testing::Test {
protected:
    // `scratch` must stay declared before `dir`: members are initialised in the order of
    // declaration, and `dir` is taken from scratch.path().
    testing_support::ScratchFolder scratch{"bbs"};
    const fs::path dir = scratch.path();
};

TEST_F(BbsFiles, ThePasswordFileIsNamedByTheVariableOrTheHome) {
    // The variable wins over the home folder, and an empty variable counts as unset. Without an
    // absolute home the result is an empty path, so no password file is looked for relative to the
    // current folder.
    EXPECT_EQ(password_file("/x/pw", "/home/op"), fs::path("/x/pw"));
    EXPECT_EQ(password_file(nullptr, "/home/op"), fs::path("/home/op/.config/ulvex/bbs-password"));
    EXPECT_EQ(password_file("", "/home/op"), fs::path("/home/op/.config/ulvex/bbs-password"));
    EXPECT_EQ(password_file(nullptr, "relative"), fs::path());
    EXPECT_EQ(password_file(nullptr, nullptr), fs::path());
}

TEST_F(BbsFiles, APasswordIsReadOnlyFromAFileOfThisUserAlone) {
    const fs::path good = dir / "good";
    // Just the first line is the password, without its CR LF; the second line shows that the rest
    // is ignored.
    write_file(good, "s3cret\r\nsecond line\n");
    ::chmod(good.c_str(), 0600);
    EXPECT_EQ(std::get<Secret>(read_password(good)).value, "s3cret");

    // `make` prepares the file when its turn comes in the loop below and returns the path. `says`
    // is a piece of the Italian message, which tells that the file was refused for the reason
    // meant and not for another one.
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
             // `good` was read successfully above, so the refusal can only come from the link.
             fs::create_symlink(good, dir / "link");
             return dir / "link";
         },
         "collegamento"},
        {"a folder",
         [&] {
             // Mode 0700 keeps others out, so the permissions cannot be what gets the folder
             // refused.
             fs::create_directory(dir / "folder");
             ::chmod((dir / "folder").c_str(), 0700);
             return dir / "folder";
         },
         "non e' un file"},
        {"a FIFO",
         [&] {
             ::mkfifo((dir / "fifo").c_str(), 0600);
             // An ordinary open of a FIFO for reading waits until somebody opens it for writing,
             // so a reader that did not guard against this would hang the test here.
             return dir / "fifo";
         },
         "non e' un file"},
        {"empty",
         [&] {
             // The file has one byte, but its first line is empty, and the line is what counts.
             write_file(dir / "empty", "\n");
             ::chmod((dir / "empty").c_str(), 0600);
             return dir / "empty";
         },
         "vuoto"},
        {"missing", [&] { return dir / "missing"; }, "non esiste"},
        {"the kernel's file of the environment", [] { return fs::path("/proc/self/environ"); }, "non e' un file vero"},
        {"the kernel's file of the command line", [] { return fs::path("/proc/self/cmdline"); },
         "non e' un file vero"},
        {"a device", [] { return fs::path("/dev/zero"); }, "non e' un file"},
        {"a password with an escape byte",
         [&] {
             // Apart from the escape byte the file is in order: private mode, regular, not empty.
             write_file(dir / "escape", "s3\x1b[2Jcret\n");
             ::chmod((dir / "escape").c_str(), 0600);
             return dir / "escape";
         },
         "non stampabili"},
        {"a password with a tab",
         [&] {
             write_file(dir / "tab", "s3\tcret\n");
             ::chmod((dir / "tab").c_str(), 0600);
             return dir / "tab";
         },
         "non stampabili"},
    };
    for (const auto& c : cases) {
        const auto got = read_password(c.make());
        // An ASSERT rather than an EXPECT, since std::get<Text> below would throw if a password
        // had been returned.
        ASSERT_TRUE(std::holds_alternative<Text>(got)) << c.what;
        EXPECT_NE(std::get<Text>(got).find(c.says), Text::npos) << c.what << ": " << std::get<Text>(got);
    }
}

TEST_F(BbsFiles, TheTranscriptReplacesItsOwnFileAndFollowsNoLink) {
    const fs::path log = dir / kTranscriptName;
    {
        // The inner block destroys the Transcript before the file is read back. open() gives
        // something that tests true when it fails, hence ASSERT_FALSE for success.
        Transcript t;
        ASSERT_FALSE(t.open(log));
        t.sent("SB SPLIT @ ITA $X");
        t.received("Enter Title (only):\x1b[2J");
    }
    // Each kind of line has its own mark: ">>" for what was sent, "<<" for what came in and "--"
    // for notes. Control bytes are escaped as in shown_safely, so reading the log on a terminal
    // does not run them.
    EXPECT_EQ(read_file(log), ">> SB SPLIT @ ITA $X\n<< Enter Title (only):\\x1B[2J\n");
    {
        Transcript t;  // the next job's replaces it
        ASSERT_FALSE(t.open(log));
        t.note("x");
    }
    // Nothing of the first transcript is left: opening replaces the old content and does not
    // append to it.
    EXPECT_EQ(read_file(log), "-- x\n");

    const fs::path victim = dir / "victim";
    write_file(victim, "the operator's\n");
    fs::remove(log);
    fs::create_symlink(victim, log);
    Transcript through_link;
    EXPECT_TRUE(through_link.open(log));
    fs::remove(log);
    // A hard link is a regular file under the log's name, so a check for symbolic links does not
    // notice it. Writing there would still change the victim.
    fs::create_hard_link(victim, log);
    Transcript hard_link;
    EXPECT_TRUE(hard_link.open(log));
    // Checked after both attempts: a refusal that came after the file had been truncated would
    // show here.
    EXPECT_EQ(read_file(victim), "the operator's\n");
}

// --- a scripted BBS over a real socket -----------------------------------------------

using Clock = std::chrono::steady_clock;

// Plays a user's telnet session with LinBPQ (its telnet port, its node without a
// prompt that waits for the application's name, its BBS) or with F6FBB, with
// the texts and pace each was seen to use; the fields below make it misbehave.
class ScriptedBbs {
public:
    // The program chosen sets the login steps, the wording of questions and answers, and how the
    // goodbye ends.
    enum class Program { linbpq, fbb };
    struct Stored {
        long number;
        std::string bid, to, title, body;
        // A killed message stays in stored_ with this mark: list() leaves it out, while message()
        // still refuses its BID as a duplicate.
        bool killed = false;
    };

    explicit ScriptedBbs(Program program = Program::linbpq) : program_(program) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one and parallel tests do not collide;
        // getsockname() then tells which. The socket already listens when the constructor ends, so
        // a client that connects before the thread runs waits in the queue.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ScriptedBbs() {
        // The order matters. The flag goes up first, so that serve() ends instead of taking
        // another client; shutting down the listener wakes its accept4(), and shutting down the
        // client's socket wakes a recv() in take(). Without these the join() below could wait
        // forever.
        ending_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        {
            std::lock_guard lock(mutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
    }
    // Answers from now on; set the fields first.
    void start() {
        // The settings below are plain members that this thread reads without a lock, so changing
        // one after start() would be a data race.
        thread_ = std::thread([this] { serve(); });
    }

    // Filled in by the constructor, so it can be given to the client before start().
    std::uint16_t port = 0;
    // The password it asks for; empty: it asks for none (F6FBB letting local users in).
    std::string password = "s3cret";
    // Its line end (CR LF; a telnet server may send CR NUL for a bare CR).
    std::string line_end = "\r\n";
    // Bytes before its login question, and lines of its welcome before the prompt.
    std::string before_login;
    std::string welcome;
    // Written after the callsign, in pieces with a pause between them.
    std::vector<std::string> after_callsign;
    // Messages (by the count of texts ended, from 1) whose "/EX" is followed by a
    // dropped connection instead of an answer, once each; and the same in the
    // middle of their text, before "/EX" arrives (nothing stored).
    std::set<int> drop_after_end;
    std::set<int> drop_in_text;
    // After "/EX" of a message (by count): this answer instead of the acceptance,
    // and the message is not stored (or held, with `held_after`).
    std::map<int, std::string> answer_after_end;
    // When set, a message with an entry in answer_after_end is stored and numbered all the same,
    // and "{}" in that answer is replaced by its number.
    bool store_anyway = false;
    // The answer to the S line of the n-th S line (from 1), instead of the title question.
    std::map<int, std::string> answer_to_command;
    // The answer to the title of the n-th S line, instead of the text question.
    std::map<int, std::string> answer_to_title;
    // After the n-th S line: "Please wait..." every 200 ms, for 15 s, before anything else.
    int chatter_at = 0;
    // The answer to a kill, instead of the confirmation ({} for the number).
    std::string kill_answer;
    // Rows of a list before its pager (0: no paging), and other users' messages listed first.
    int page_rows = 0;
    int others = 0;
    // LinBPQ keeps a list at its pager across sessions: the next login gets no prompt.
    bool stale_pager = false;
    // How the goodbye is said: LinBPQ answers "B" and keeps the connection at its
    // node; F6FBB closes it, here after `bye_delay`.
    std::chrono::milliseconds bye_delay{0};
    // Sent by F6FBB alone, after bye_delay and just before it closes.
    std::string bye_line;
    // Sessions that end right after the login, before any command (to drop again and again).
    int drops_after_login = 0;
    // Input that comes before the prompt is thrown away, as typed ahead of a login.
    bool flush_before_prompt = true;

    // This and the getters below return copies made under the lock, so a test can look at them
    // while the server thread is still adding to the originals.
    std::vector<Stored> stored() {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The telnet commands the client sent, byte for byte; take() keeps them out of the lines.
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
    // How long the client stayed after LinBPQ's goodbye line, for each goodbye.
    std::vector<std::chrono::milliseconds> stays_after_goodbye() {
        std::lock_guard lock(mutex_);
        return stays_;
    }

private:
    bool bpq() const { return program_ == Program::linbpq; }

    void serve() {
        for (;;) {
            // Clients are served one after another on this thread, so one that reconnects waits in
            // the listen queue until the earlier conversation has returned.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || ending_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++connections_;
                client_ = fd;
            }
            normal_end_ = false;
            in_text_ = false;
            conversation(fd);
            {
                std::lock_guard lock(mutex_);
                // client_ is cleared before the descriptor is closed. Otherwise the destructor
                // could shut down a number that the system has meanwhile given to something else.
                client_ = -1;
            }
            // Every end that did not come through "B" counts as abrupt, a failed login included.
            // log_in() uses the time and the in-text mark to treat the next client as LinBPQ
            // would.
            if (!normal_end_) {
                abrupt_at_ = Clock::now();
                abrupt_in_text_ = in_text_;
            }
            ::close(fd);
        }
    }

    // The bytes with the BBS's line end.
    std::string ended(std::string_view s) const {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Replaces each CR LF in the script by the chosen line end; a CR or LF on its own
            // passes unchanged. At the last byte compare() sees just one character and finds no
            // match, so it does not read past the end.
            if (s.compare(i, 2, "\r\n") == 0) {
                out += line_end;
                ++i;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    // MSG_NOSIGNAL turns a write to a client that has left into an error instead of a SIGPIPE that
    // would end the whole test program. The result can be ignored, since the next take() notices
    // the closed connection.
    void put(int fd, std::string_view s) {
        const std::string out = ended(s);
        (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    void pause(std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }

    // Bytes the client has sent so far and not read, thrown away.
    void flush(int fd) {
        char b[4096];
        // MSG_DONTWAIT makes recv() fail once nothing is waiting, which ends the loop. These bytes
        // bypass take(), so they show up neither in lines() nor in replies().
        while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
        }
        in_.clear();
    }

    // The next line from the client; nothing when it closed.
    std::optional<std::string> take(int fd) {
        // Cuts a line from in_ when a whole one is there, else receives more and tries again.
        // Bytes after the first CR LF stay in in_ for the next call, so several lines sent at once
        // come out one by one.
        for (;;) {
            const auto end = in_.find("\r\n");
            // The first CR or LF of any kind should be the start of the first CR LF. In
            // "ab\ncd\r\n" the former is at 2 and the latter at 5, so the client sent a bare line
            // end.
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
                // A telnet command is taken as byte 255 and two more. iac_ holds how many of them
                // are still to come, and as a member it carries over when a command is split
                // between two recv() calls.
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

    std::string prompt() const { return bpq() ? "de N0BBS>\r\n" : "(1) F6FBB BBS (H for help) >\r\n"; }

    bool log_in(int fd, std::string& user) {
        const auto since_abrupt = Clock::now() - abrupt_at_;
        // The refusal itself ends the session abruptly but outside a text, so serve() then sets
        // abrupt_in_text_ to false. The next login gets past this check, and if it comes quickly
        // it meets the slower admission after the password instead.
        if (bpq() && abrupt_in_text_ && since_abrupt < std::chrono::milliseconds(1000)) {
            // Too soon after a session cut in a message's text.
            put(fd, "\xff\xfb\x03\xff\xfb\x01user:*** Disconnected from Stream 1\r\n");
            pause(std::chrono::milliseconds(1000));
            return false;
        }
        put(fd, before_login);
        // LinBPQ's opening carries two three-byte telnet commands directly before "user:", with no
        // line end, so the client has to take them out to recognise the question. Its answers are
        // collected in replies_.
        put(fd, bpq() ? "\xff\xfb\x03\xff\xfb\x01user:" : "\xff\xfc\x01\r\nF6FBB BBS. TELNET Access\r\n\r\nCallsign : ");
        const auto call = take(fd);
        if (!call) return false;
        user = *call;
        for (const auto& piece : after_callsign) {
            put(fd, piece);
            pause(std::chrono::milliseconds(100));
        }
        if (!password.empty()) {
            put(fd, bpq() ? "password:" : "Password : ");
            const auto given = take(fd);
            if (!given) return false;
            if (*given != password) {
                put(fd, bpq() ? "\r\npassword:" : "Password error !\r\nPassword : ");
                // Always false, but the client's next line or its closing is awaited first, so it
                // gets to see the second password question before the connection ends.
                return take(fd) && false;
            }
            // Soon after an abrupt close, LinBPQ takes a second to let the user in,
            // and what is typed meanwhile is lost.
            if (bpq() && since_abrupt < std::chrono::milliseconds(1400)) {
                pause(std::chrono::milliseconds(1100));
                // A client that sends the application's name right after its password loses it
                // here, and the take() below then waits for it to be sent again.
                flush(fd);
            }
            if (!bpq()) put(fd, "\r\nLogon Ok. Type NP to change password.\r\n\r\n");
        }
        if (bpq()) {
            put(fd, "\r\nConnected to N0DE's Telnet Server\r\n\r\n");
            // The node gives no prompt, so the client has to speak first. Anything but exactly
            // "BBS" ends the session.
            const auto application = take(fd);
            if (!application || *application != "BBS") return false;
            pause(std::chrono::milliseconds(100));
            put(fd, "N0DE:N0DE} Connected to BBS\r\n[BPQ-6.0.25.23-B2FWIHJM$]\r\n");
            // known_ outlives the connection, so a callsign is asked for its name on its first
            // login and not again when it reconnects.
            if (!known_.count(user)) {
                put(fd, "Please enter your Name\r\n>\r\n");
                const auto name = take(fd);
                if (!name) return false;
                known_.insert(user);
                put(fd, "Hello " + *name + ". Latest Message is 5, Last listed is 0\r\n");
            }
        } else {
            put(fd, "[FBB-7.0.11-AB1FHMRX$]\r\nF6FBB BBS, QTH JN03QL.\r\nHello ???, you are now on channel 1.\r\n");
        }
        put(fd, welcome);
        if (stale_pager) {
            // Cleared before the answer is awaited, so that just one login meets the old pager.
            // The line that comes in is used up by it: "A" gets "Output aborted", any other gets
            // no reply, and the prompt follows in both cases.
            stale_pager = false;
            const auto answer = take(fd);
            if (!answer) return false;
            if (*answer == "A") put(fd, "\r\nOutput aborted\r\n");
        }
        pause(std::chrono::milliseconds(50));
        // The short pause above lets input sent too early arrive, so that it is thrown away here.
        // A client passes only if it waits for the prompt before its first command.
        if (flush_before_prompt) flush(fd);
        put(fd, prompt());
        return true;
    }

    // The list, newest first, at its pager every `page_rows` rows; false when the client left.
    bool list(int fd, const std::string& user) {
        std::vector<std::string> rows;
        {
            // The lock covers just the copying of the rows. It must be gone before the sending
            // below, since take() locks the same mutex at the pager and a std::mutex cannot be
            // locked twice by one thread.
            std::lock_guard lock(mutex_);
            for (auto it = stored_.rbegin(); it != stored_.rend(); ++it) {
                if (it->killed) continue;
                rows.push_back(std::to_string(it->number) + "      26-Dec B      " + std::to_string(it->body.size()) +
                               " " + it->to + "  @ITA   " + user + " " + it->title + "\r\n");
            }
        }
        // These rows follow the stored ones and take their numbers from 5 down to 1 and round
        // again, below 6, where the numbers of stored messages start.
        for (int i = 0; i < others; ++i)
            rows.push_back(std::to_string(5 - i % 5) + "      25-Dec B      100 ALL    @WW    IW9ZZZ news\r\n");
        int shown = 0;
        for (const auto& row : rows) {
            // The pager comes before a row that would overflow the page, so a list that just fills
            // it shows none. With page_rows at 2 and five rows it stops after the second and the
            // fourth.
            if (page_rows > 0 && shown == page_rows) {
                put(fd, bpq() ? "<A>bort, <R Msg(s)>, <CR> = Continue..>" : "ENTER = continue, A = Abort, R/V # = Read message # ->");
                const auto answer = take(fd);
                if (!answer) return false;
                if (*answer == "A" || *answer == "a") break;  // anything else goes on, and is used up
                shown = 0;
            }
            put(fd, row);
            ++shown;
        }
        put(fd, prompt());
        return true;
    }

    void conversation(int fd) {
        // Leftovers of the previous connection must go: half a line or half a telnet command would
        // corrupt the first line of this one.
        in_.clear();
        iac_ = 0;
        std::string user;
        if (!log_in(fd, user)) return;
        if (drops_after_login > 0) {
            // Counted down so that a client that keeps reconnecting gets through in the end.
            // normal_end_ is still false here, so the drop counts as abrupt.
            --drops_after_login;
            pause(std::chrono::milliseconds(200));
            return;
        }
        for (;;) {
            const auto line = take(fd);
            if (!line) return;
            if (*line == "B") {
                normal_end_ = true;
                if (!bpq()) {
                    pause(bye_delay);
                    put(fd, bye_line);
                    return;
                }
                put(fd, "*** Disconnected from Stream 1\r\n");
                const auto said = Clock::now();
                // The node stays connected after the goodbye, so this reads on until the client
                // closes. The time until then is what stays_after_goodbye() reports.
                while (take(fd)) {
                }
                std::lock_guard lock(mutex_);
                stays_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - said));
                return;
            }
            if (line->rfind("K ", 0) == 0) {
                const long n = std::stol(line->substr(2));
                // With a scripted answer nothing is marked as killed, even if the answer claims
                // it, so a test can compare what the client believes with what is stored.
                if (!kill_answer.empty()) {
                    std::string answer = kill_answer;
                    if (const auto at = answer.find("{}"); at != std::string::npos)
                        answer.replace(at, 2, std::to_string(n));
                    put(fd, answer + "\r\n" + prompt());
                    continue;
                }
                std::lock_guard lock(mutex_);
                for (auto& s : stored_)
                    if (s.number == n) s.killed = true;
                put(fd, (bpq() ? "Message #" + std::to_string(n) + " Killed\r\n"
                               : "Message #" + std::to_string(n) + " has been killed.\r\n") +
                            prompt());
                continue;
            }
            if (*line == "L") {
                if (!list(fd, user)) return;
                continue;
            }
            // Reached after "B", "K " and "L" have been handled; a line that begins with S is
            // taken as the start of a message.
            if (line->rfind("S", 0) != 0) {
                put(fd, (bpq() ? "Invalid Command\r\n" : "*** Error : [" + *line + "] is not a valid command.\r\n") +
                            prompt());
                continue;
            }
            if (!message(fd, *line)) return;
        }
    }

    // One message from its S line; false when the connection is to end.
    bool message(int fd, const std::string& command) {
        // Counts S lines over all connections, refused ones included, so a message sent again
        // after a drop has a new number for answer_to_command and answer_to_title.
        const int nth = ++commands_;
        const auto dollar = command.find('$');
        // From "SB SPLIT @ ITA $B1IW2ABC" the BID is what follows '$', "B1IW2ABC". The recipient
        // starts at index 3 and ends at the space at 8, which gives the five letters "SPLIT".
        const std::string bid = dollar == std::string::npos ? "" : command.substr(dollar + 1);
        const std::string to = command.substr(3, command.find(' ', 3) - 3);
        if (nth == chatter_at) {
            // 75 rounds of 200 ms make the 15 seconds; ending_ cuts them short so that the
            // destructor need not wait for them.
            for (int i = 0; i < 75 && !ending_; ++i) {
                put(fd, "Please wait...\r\n");
                pause(std::chrono::milliseconds(200));
            }
        }
        if (const auto it = answer_to_command.find(nth); it != answer_to_command.end()) {
            put(fd, it->second + "\r\n" + prompt());
            return true;
        }
        bool duplicate = false;
        {
            std::lock_guard lock(mutex_);
            // Upper and lower case are the same BID here, in keeping with F6FBB's acceptance
            // below, which gives the BID back in capitals.
            for (const auto& s : stored_) duplicate = duplicate || ascii_lower(s.bid) == ascii_lower(bid);
        }
        if (duplicate) {
            // F6FBB's words speak of a missing title although the BID is the cause, so the client
            // cannot learn from them alone that the message is already there.
            put(fd, (bpq() ? std::string("*** Error- Duplicate BID\r\n")
                           : "Message for " + to + " has been cancelled (message has no title).\r\n") +
                        prompt());
            return true;
        }
        put(fd, bpq() ? "Enter Title (only):\r\n" : "Enter the title for this message to " + to + " : \r\n");
        const auto title = take(fd);
        if (!title) return false;
        if (const auto it = answer_to_title.find(nth); it != answer_to_title.end()) {
            put(fd, it->second + "\r\n" + prompt());
            return true;
        }
        put(fd, bpq() ? "Enter Message Text (end with /ex or ctrl/z)\r\n"
                      : "Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \r\n");
        // The count this text will have once it ends. ended_ rises only at "/EX", so a text cut in
        // the middle does not use up its count, and the same message sent again gets the same one.
        const int ended_count = ended_ + 1;
        std::string body;
        in_text_ = true;
        for (;;) {
            // erase() both asks and removes, so the resent text is not dropped again. The drop
            // comes on the first pass, before a line of the text is read, and in_text_ stays true,
            // which makes LinBPQ turn away a quick return.
            if (drop_in_text.erase(ended_count)) return false;
            const auto text = take(fd);
            if (!text) return false;
            if (*text == "/EX") break;
            // Lines are joined with CR LF whatever line_end is, so stored bodies can be compared
            // directly.
            body += *text + "\r\n";
        }
        in_text_ = false;
        ++ended_;
        const auto answer = answer_after_end.find(ended_);
        // Returns before a number is taken, so a refused message leaves no gap in the numbering.
        if (answer != answer_after_end.end() && !store_anyway) {
            put(fd, answer->second + "\r\n" + prompt());
            return true;
        }
        const long number = next_number_++;
        {
            std::lock_guard lock(mutex_);
            stored_.push_back({number, bid, to, *title, body});
        }
        // The message is already stored but the client has heard no answer. If it just sends it
        // again, it meets the duplicate check above.
        if (drop_after_end.erase(ended_)) return false;
        if (answer != answer_after_end.end()) {
            std::string said = answer->second;
            if (const auto at = said.find("{}"); at != std::string::npos) said.replace(at, 2, std::to_string(number));
            put(fd, said + "\r\n" + prompt());
            return true;
        }
        // The two acceptances differ in what they tell: LinBPQ gives a number and adds a line
        // about forwarding, while F6FBB gives no number.
        put(fd, (bpq() ? "Message: " + std::to_string(number) + " Bid:  " + bid + " Size: " + std::to_string(body.size()) +
                             "\r\n@BBS specified, but no forwarding info is available - msg may not be delivered\r\n"
                       : "Bid: " + ascii_upper(bid) + "  Size: " + std::to_string(body.size()) + " bytes\r\n") +
                    prompt());
        return true;
    }

    static std::string ascii_lower(std::string s) {
        // The cast is needed because std::tolower is undefined for negative values, which bytes
        // above 0x7F become where char is signed.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static std::string ascii_upper(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    Program program_;
    int listener_ = -1;
    // Atomic because the destructor sets it while the server thread reads it without the mutex.
    std::atomic<bool> ending_{false};
    std::thread thread_;
    // Guards what both threads touch: client_, stored_, lines_, replies_, bare_, connections_ and
    // stays_. The other working fields belong to the server thread alone once it runs.
    std::mutex mutex_;
    int client_ = -1;
    std::string in_;
    int iac_ = 0;
    std::set<std::string> known_;
    // Starts at 6 to agree with the greeting's "Latest Message is 5".
    long next_number_ = 6;
    int ended_ = 0;
    int commands_ = 0;
    bool normal_end_ = false, in_text_ = false, abrupt_in_text_ = false;
    Clock::time_point abrupt_at_{};
    std::vector<Stored> stored_;
    std::vector<std::string> lines_;
    std::string replies_;
    bool bare_ = false;
    int connections_ = 0;
    std::vector<std::chrono::milliseconds> stays_;
};

using Program = ScriptedBbs::Program;

class BbsDelivery : public BbsFiles {
protected:
    // Builds `count` parts of one job with distinct titles and BIDs: for a count of 3 the first is
    // "(Ulvex)1/3 TEST.ZIP" with the BID "B1IW2ABC". The body has bytes above 0x7F and an empty
    // line in the middle, since both must arrive unchanged.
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

    // Settings that fit the given BBS, with waits short enough for a test. The callbacks and the
    // transcript pointer refer to this fixture, so the result must not be used after it is gone.
    SessionDelivery how(ScriptedBbs& bbs, Program program = Program::linbpq) {
        SessionDelivery h;
        const bool bpq = program == Program::linbpq;
        // LinBPQ's BBS sits behind a node and is reached by its name, so the application is "BBS";
        // with F6FBB the login leads straight to the BBS and the name stays empty.
        h.target = {"127.0.0.1", bbs.port, bpq ? "BBS" : ""};
        h.session.callsign = "IW2ABC";
        h.session.application = h.target.application;
        h.session.timeout = 5s;
        h.session.prompt_quiet = 150ms;
        h.session.node_quiet = 300ms;
        h.session.resume_quiet = 1s;
        const fs::path pw = dir / "bbs-password";
        // The same password as ScriptedBbs has by default. The mode set next is required, since
        // read_password() refuses a file that others can read.
        write_file(pw, "s3cret\n");
        ::chmod(pw.c_str(), 0600);
        h.session.password = [this, pw] {
            // Counts how often the session asks for the password, which is read from the file anew
            // at each call.
            ++passwords_asked;
            return read_password(pw);
        };
        h.reconnect_pause = 10ms;
        h.transcript = &transcript;
        h.say = [this](const Text& line) { said.push_back(line); };
        return h;
    }

    std::string log() { return read_file(dir / kTranscriptName); }

    // Runs before each test body, so the transcript is already open when how() passes on its
    // address.
    void SetUp() override { ASSERT_FALSE(transcript.open(dir / kTranscriptName)); }

    Transcript transcript;
    std::vector<Text> said;
    int passwords_asked = 0;
};

TEST_F(BbsDelivery, AJobIsDeliveredThroughTheNodeWithAFirstContact) {
    ScriptedBbs bbs;
    bbs.start();
    const auto messages = job(3);
    const auto outcome = deliver(messages, how(bbs));
    ASSERT_TRUE(outcome.delivered) << outcome.reason;
    const auto stored = bbs.stored();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].bid, messages[i].bid);
        EXPECT_EQ(stored[i].to, "SPLIT");
        EXPECT_EQ(stored[i].title, messages[i].title);
        // The two line ends in a row are the empty second line of the body, which must not be lost
        // on the way.
        EXPECT_EQ(stored[i].body, messages[i].body[0] + "\r\n\r\n" + messages[i].body[2] + "\r\n");
        EXPECT_EQ(outcome.fates[i], Fate::delivered);
        // The number reported to the caller has to be the one the BBS gave in its acceptance, here
        // 6, 7 and 8.
        EXPECT_EQ(outcome.numbers[i], stored[i].number);
    }
    // The client's lines: user, password, application, name, then the messages; CR LF each.
    const auto lines = bbs.lines();
    // An ASSERT, since the iterator range below would run past the end with fewer than five lines.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"IW2ABC", "s3cret", "BBS", "IW2ABC", "SB SPLIT @ ITA $B1IW2ABC"}));
    EXPECT_EQ(lines.back(), "B");
    EXPECT_FALSE(bbs.bare_line_ends());
    // Six bytes: one three-byte answer to each of the two commands sent before "user:", with the
    // same last bytes, 03 and 01.
    EXPECT_EQ(bbs.replies(), "\xff\xfe\x03\xff\xfe\x01");
    const std::string log = this->log();
    // The password did reach the BBS, as the second line above shows, but the transcript holds a
    // placeholder for it.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_NE(log.find(">> (la password)"), std::string::npos);
    EXPECT_NE(log.find("<< de N0BBS>"), std::string::npos);
}

TEST_F(BbsDelivery, AJobIsDeliveredToEitherBbsWhateverItsLineEnds) {
    for (const auto program : {Program::linbpq, Program::fbb}) {
        // The length 2 is needed because a string built from the bare literal would stop at the
        // NUL and hold just the CR.
        for (const std::string& ending : {std::string("\r\n"), std::string("\r\0", 2)}) {
            SCOPED_TRACE(std::string(program == Program::fbb ? "F6FBB" : "LinBPQ") +
                         (ending.size() == 2 && ending[1] == '\0' ? ", CR NUL" : ", CR LF"));
            // A new BBS for each of the four rounds, so the client is again unknown to it and no
            // BID of an earlier round counts as a duplicate. The transcript is the fixture's and
            // is shared by the rounds.
            ScriptedBbs bbs(program);
            bbs.line_end = ending;
            if (program == Program::fbb) bbs.password.clear();
            bbs.start();
            auto h = how(bbs, program);
            const auto messages = job(3);
            const auto outcome = deliver(messages, h);
            ASSERT_TRUE(outcome.delivered) << outcome.reason;
            const auto stored = bbs.stored();
            ASSERT_EQ(stored.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored[i].title, messages[i].title);
            // No line is read as two, and no padding is left in what is kept.
            EXPECT_EQ(log().find("\\x00"), std::string::npos);
            // The login takes one line with F6FBB (callsign) and four with LinBPQ (callsign,
            // password, application, name). Each message takes six: the S line, the title, three
            // body lines and "/EX". With the final "B" that makes 20 and 23, so a question
            // answered twice would show here.
            EXPECT_EQ(bbs.lines().size(), (program == Program::fbb ? 1u : 4u) + 3 * 6 + 1);
        }
    }
}

}  // namespace
}  // namespace ulvex::services::bbs
