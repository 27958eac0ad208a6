// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/dos_fs.hpp"

namespace ulvex::platform {
namespace {

// The extension of the message names: '&', 0x9C, '&'.
const Text kMsgExt = "&\x9C&";

// One row: whether the DOS pattern takes the name. The expected value covers the whole name, so a
// pattern that fits only the start, as "*.upl" does on "test.uplx", counts as no match.
struct MatchCase {
    Text pattern;
    Text name;
    bool matches;
};

TEST(WildcardMatch, Table) {
    const MatchCase cases[] = {
        {"*.*", "TEST.ZIP", true},
        {"*.*", "README", true},
        {"*.*", "archive.tar.gz", true},
        {"*.*", ".", true},
        {"*.upl", "TEST.UPL", true},
        {"*.upl", "test.upl", true},
        {"*.UPL", "test.Upl", true},
        {"*.upl", "test.up", false},
        {"*.upl", "test.uplx", false},
        {"*.upl", "upl", false},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.", "README", true},
        {"?", "A", true},
        {"?", "", true},
        {"?", "AB", false},
        {"?.txt", "a.txt", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"ab??", "ab", true},
        {"????????.???", "17093012.TXT", true},
        {"????????.???", "170930123.TXT", false},
        {"a*z.txt", "abc.txt", true},  // what follows * in a component is ignored
        {"upload.$$$", "UPLOAD.$$$", true},
        {"upload.$$$", "upload.$$", false},
        {"*." + kMsgExt, "17093012." + kMsgExt, true},
        {"*." + kMsgExt, "17093012.&&&", false},
        {"*." + kMsgExt, "17093012.txt", false},
        {"17??????." + kMsgExt, "17093012." + kMsgExt, true},
        {"\x9C*.*", "\x9Cx.txt", true},
        {"\x9C*.*", "x.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DosFs::wildcard_match(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

struct RenameCase {
    Text target;
    Text name;
    Text result;
};

// The target is a mask laid over the old name, base and extension apart, split at the last dot.
// '?' copies the character at its own position, '*' copies the rest, and a literal replaces. So
// "?x*.*" on "abcd.e" takes a, puts x over b, copies cd and keeps e: "axcd.e". An extension left
// empty by "*." loses its dot too.
TEST(RenameTarget, Table) {
    const RenameCase cases[] = {
        {"upload.$$$", "TEST.UPL", "upload.$$$"},
        {"*.txt", "17093012." + kMsgExt, "17093012.txt"},
        {"*.txt", "README", "README.txt"},
        {"*.*", "TEST.ZIP", "TEST.ZIP"},
        {"*.bak", "archive.tar.gz", "archive.tar.bak"},
        {"*", "TEST.ZIP", "TEST"},
        {"new.*", "old.doc", "new.doc"},
        {"?x*.*", "abcd.e", "axcd.e"},
        {"??.?", "abcd.efg", "ab.e"},
        {"????????.???", "ab.c", "ab.c"},
        {"*." + kMsgExt, "A.TXT", "A." + kMsgExt},
        {"b*.t?t", "abc.txt", "bbc.txt"},
        {"*.", "name.ext", "name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DosFs::rename_target(c.target, c.name), c.result)
            << "target '" << c.target << "' name '" << c.name << "'";
    }
}

}  // namespace
}  // namespace ulvex::platform
