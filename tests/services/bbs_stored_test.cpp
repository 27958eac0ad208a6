// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the job's messages on a BBS by their BIDs, against the answers of
// F6FBB and LinBPQ as they give them.
#include "services/bbs_stored.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ulvex::services::bbs {
namespace {

using Lines = std::vector<std::string>;

// F6FBB's reading of one of its messages (the body cut short at the pager).
Lines fbb_reading(long number, const std::string& bid, const std::string& body_line = "go_7+. 001 of 003") {
    const std::string n = std::to_string(number);
    return {"From        : IW2ABC",
            "To          : SPLIT@ITA      ",
            "Type/Status : BN",
            "Date/Time   : 03-Jan-27 14:52",
            "BID (MID)   : " + bid,
            "Message #   : " + n,
            "Subject     : (Ulvex)1/3 TEST.ZIP",
            "",
            "(This message has been read 1   times so far in this BBS).",
            "",
            body_line,
            "",
            "Output aborted !!"};
}

// The layout differs from F6FBB's: the label is "Bid:" without padding, and the message number
// stands only in the closing line, after the body. A reader that knew one label or one spacing
// would find no BID in the other program's answer.
Lines bpq_reading(long number, const std::string& bid, const std::string& body_line = "go_7+. 001 of 003") {
    return {"From: IW2ABC",
            "To: SPLIT",
            "Type/Status: BN",
            "Date/Time: 03-Jan 15:09Z",
            "Bid: " + bid,
            "Title: (Ulvex)1/3 TEST.ZIP",
            "",
            body_line,
            "",
            "[End of Message #" + std::to_string(number) + " from IW2ABC]"};
}

// Message 10 is asked for in every case. The answers fall into four kinds: a BID from the header,
// a message that exists but is not shown, a message that is not there, and unknown for whatever
// proves neither. The empty line ends the header, so a BID line after it counts for nothing.
TEST(BbsStored, AReadingGivesTheBidOfItsHeaderAlone) {
    struct Case {
        const char* what;
        Lines lines;
        Reading::Kind kind;
        const char* bid;
    } cases[] = {
        {"F6FBB", fbb_reading(10, "0SX3K7IW2ABC"), Reading::Kind::bid, "0SX3K7IW2ABC"},
        {"LinBPQ", bpq_reading(10, "0SX3K7IW2ABC"), Reading::Kind::bid, "0SX3K7IW2ABC"},
        {"LinBPQ, held or killed", {"Message 10 not for you"}, Reading::Kind::unreadable, ""},
        {"LinBPQ, none", {"Message 10 not found"}, Reading::Kind::missing, ""},
        {"F6FBB, none", {"*** Error : Message #10 does not exist."}, Reading::Kind::missing, ""},
        {"another number's answer", {"Message 11 not found"}, Reading::Kind::unknown, ""},
        // A BID line in the body (an operator's description) is not the header's.
        {"F6FBB, a BID only in the body",
         {"From        : IW2ABC", "Subject     : x", "", "BID (MID)   : 0SX3K7IW2ABC"},
         Reading::Kind::unknown,
         ""},
        {"LinBPQ, a BID only in the body",
         {"From: IW2ABC", "Title: x", "", "Bid: 0SX3K7IW2ABC"},
         Reading::Kind::unknown,
         ""},
        {"a BID line before any header", {"Bid: 0SX3K7IW2ABC", "de N0DE>"}, Reading::Kind::unknown, ""},
        {"an error", {"*** Error : Only numeric values are allowed."}, Reading::Kind::unknown, ""},
    };
    for (const auto& c : cases) {
        const Reading r = reading_of(c.lines, 10);
        // The BID is compared for the other kinds too, where it must be empty, so that a caller
        // can't pick up a BID from an answer that gave none.
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.bid, c.bid) << c.what;
    }
}

TEST(BbsStored, AListGivesItsNumbersNewestFirst) {
    const Lines fbb = {"", "Msg#   TSLD  Size To    @Route  From   Date/Time Subject  [LC-choice: *]",
                       "104    BN    5210 SPLIT  ITA     IW2ABC 0103/1452 (Ulvex)3/3 TEST.ZIP",
                       "103    BN    6012 SPLIT  ITA     IW2ABC 0103/1452 (Ulvex)2/3 TEST.ZIP",
                       "101    BN     300 SPLIT  ITA     IW2ABC 0103/1451 (Ulvex)TEST.ZIP INFO File"};
    // The column titles and the empty line give no number; a row counts by the message number at
    // its start.
    EXPECT_EQ(listed_numbers(fbb), (std::vector<long>{104, 103, 101}));
    const Lines bpq = {"10     03-Jan BN      32 SPLIT         IW2ABC (Ulvex)1/3 TEST.ZIP",
                       "12     03-Jan BN      32 SPLIT         IW2ABC (Ulvex)2/3 TEST.ZIP", "No New Messages",
                       "12     03-Jan BN      32 SPLIT         IW2ABC (Ulvex)2/3 TEST.ZIP"};
    // The rows come oldest first here and 12 is listed twice, yet the result is 12, 10: the
    // numbers are put in falling order and a repeated one is kept once.
    EXPECT_EQ(listed_numbers(bpq), (std::vector<long>{12, 10}));
    // None of these is a row: a sentence, a number with nothing after it, and a number of ten
    // digits.
    EXPECT_TRUE(
        listed_numbers({"There are no such messages (message choice: *).", "104", "1234567890 x"}).empty());
}

TEST(BbsStored, BidsAreOneWhateverTheirLetterCase) {
    EXPECT_TRUE(same_bid("0sx3k7iw2abc", "0SX3K7IW2ABC"));
    EXPECT_FALSE(same_bid("0SX3K7IW2ABC", "0SX3K8IW2ABC"));
    // Two empty BIDs are not the same, or a message whose BID could not be read would match a job
    // without one.
    EXPECT_FALSE(same_bid("", ""));
}

// A BBS of messages by number, each with its BID, answering as F6FBB or LinBPQ.
struct Store {
    // This changes the form of a reading alone. The list has F6FBB's columns and a missing message
    // gets LinBPQ's words in both settings.
    bool fbb = true;
    // A std::map goes through its keys in rising order, so the list is sent oldest first and the
    // newest-first reading must come from the search itself.
    std::map<long, std::string> bids;  // the callsign's own messages
    // Every line sent is kept, with those refused, so that the tests can check both the order and
    // the number of commands.
    std::vector<std::string> commands;
    // The function returned holds a pointer to this Store, which must therefore outlive it and
    // stay where it is.
    Command command() {
        return [this](const std::string& line) -> Lines {
            commands.push_back(line);
            // Just this callsign's list is known; a list command in any other form gets the error
            // at the end.
            if (line == "L< IW2ABC") {
                Lines rows;
                for (const auto& [n, bid] : bids)
                    rows.push_back(std::to_string(n) +
                                   "    BN    5210 SPLIT  ITA     IW2ABC 0103/1452 (Ulvex)1/3 TEST.ZIP");
                return rows;
            }
            // A search from the end that may match at position 0 alone is a test for the prefix.
            // What follows must be a number, since std::stol throws otherwise.
            if (line.rfind("R ", 0) == 0) {
                const long n = std::stol(line.substr(2));
                const auto it = bids.find(n);
                if (it == bids.end()) return {"Message " + std::to_string(n) + " not found"};
                return fbb ? fbb_reading(n, it->second) : bpq_reading(n, it->second);
            }
            return {"*** Error : [" + line + "] is not a valid command."};
        };
    }
};

TEST(BbsStored, MessagesAreFoundByTheirBidsAndNeverByAnythingElse) {
    for (const bool fbb : {true, false}) {
        Store bbs;
        bbs.fbb = fbb;
        // An earlier job of the same file (the same titles), then this one's first two.
        bbs.bids = {{101, "0SX300IW2ABC"},
                    {102, "0SX301IW2ABC"},
                    {103, "0SX302IW2ABC"},
                    {107, "0SX3K7IW2ABC"},
                    {108, "0SX3K8IW2ABC"}};
        // The third BID is not on the BBS, so the search can't stop after 108 and 107 and has to
        // read all five messages.
        const auto found =
            find_by_bid({"0SX3K7IW2ABC", "0SX3K8IW2ABC", "0SX3K9IW2ABC"}, "IW2ABC", bbs.command());
        // A BID that was not found has no entry in the map, rather than an entry with some number
        // for "none".
        EXPECT_EQ(found.numbers, (std::map<std::string, long>{{"0SX3K7IW2ABC", 107}, {"0SX3K8IW2ABC", 108}}));
        // Complete means that the whole list was gone through, not that every BID was found: one
        // is missing here.
        EXPECT_TRUE(found.complete);
        // Newest first: the list, then every message once.
        EXPECT_EQ(bbs.commands,
                  (std::vector<std::string>{"L< IW2ABC", "R 108", "R 107", "R 103", "R 102", "R 101"}));

        bbs.commands.clear();
        // One message is checked by its number: 107 has the BID, 103 has another one, and 999 is
        // answered as not found, which is also a no.
        EXPECT_TRUE(holds_bid(107, "0SX3K7IW2ABC", bbs.command()));
        EXPECT_FALSE(holds_bid(103, "0SX3K7IW2ABC", bbs.command()));
        EXPECT_FALSE(holds_bid(999, "0SX3K7IW2ABC", bbs.command()));
    }
}

TEST(BbsStored, TheSearchStopsOnceAllAreFoundOrAtItsLimit) {
    Store bbs;
    for (long n = 1; n <= 100; ++n) bbs.bids[n] = "OLD" + std::to_string(n) + "IW2ABC";
    // The newest message gets the wanted BID, so the first reading finds it: the list and "R 100"
    // make the two commands counted below.
    bbs.bids[100] = "0SX3K7IW2ABC";
    auto found = find_by_bid({"0SX3K7IW2ABC"}, "IW2ABC", bbs.command());
    EXPECT_EQ(found.numbers.at("0SX3K7IW2ABC"), 100);
    EXPECT_EQ(bbs.commands.size(), 2u);

    bbs.commands.clear();
    found = find_by_bid({"0SX3K9IW2ABC"}, "IW2ABC", bbs.command());
    EXPECT_TRUE(found.numbers.empty());
    EXPECT_FALSE(found.complete);
    // One command is the list, which leaves 1 + kReadsBeyond readings for the one BID wanted. The
    // search gave up before the end of the 100 messages, hence complete is false: the BID may
    // still be on the BBS.
    EXPECT_EQ(bbs.commands.size(), 2 + kReadsBeyond);
}

}  // namespace
}  // namespace ulvex::services::bbs
