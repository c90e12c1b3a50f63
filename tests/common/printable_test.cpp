// What a message shows of a name: every control of C0, DEL and C1 (in
// UTF-8, and as single bytes that lie in no character) escaped, and
// the characters of ASCII, Shift-JIS and UTF-8 names left as they are.
#include "common/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, ControlsAreEscapedAndCharactersKept) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"ASCII", "TITLE", "TITLE"},
        {"C0: escape, line end, bell", "A\x1B]0;x\x07\n", "A\\x1B]0;x\\x07\\x0A"},
        {"DEL", "A\x7F", "A\\x7F"},
        {"C1 in UTF-8: CSI",
         "A\xC2\x9B"
         "2J",
         "A\\xC2\\x9B2J"},
        {"C1 in UTF-8: the first and the last", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"C1 in UTF-8 after bytes that make no character", "\xFF\xC2\x9D", "\xFF\\xC2\\x9D"},
        {"U+00A0 and U+00FF are characters", "\xC2\xA0\xC3\xBF", "\xC2\xA0\xC3\xBF"},
        {"UTF-8 ideographs", "\xE7\xB5\xB5\xE5\x83\x8F", "\xE7\xB5\xB5\xE5\x83\x8F"},
        {"a raw CSI byte",
         "A\x9B"
         "2J",
         "A\\x9B2J"},
        {"raw 0x80 and 0x9F alone", "\x80\x9F", "\\x80\\x9F"},
        {"Shift-JIS: trail bytes 80 to 9F lie in a character", "\x82\x9F\x83\x80\x8A\x47",
         "\x82\x9F\x83\x80\x8A\x47"},
        {"Shift-JIS: half-width katakana and kanji", "\xB6\xDE\x89\xE6", "\xB6\xDE\x89\xE6"},
        {"Shift-JIS: a lead byte 80 to 9F cut short at the end", "\x82\xA0\x82", "\x82\xA0\\x82"},
        {"Shift-JIS: a lead byte 80 to 9F before a control", "\x82\x1B", "\\x82\\x1B"},
        {"Shift-JIS: a trail byte C2 before 9B makes no character of either", "\x81\xC2\x9B\x40",
         "\\x81\\xC2\\x9B@"},
        {"Shift-JIS: a lead byte E0 to FC before C2 9B", "\xE0\xC2\x9B", "\xE0\\xC2\\x9B"},
        {"UTF-8 in a name that is not UTF-8 throughout", "\xC3\x89\x9B\xFF", "\xC3\x89\\x9B\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(grp::escapeControlBytes(c.bytes), c.shown);
    }
    EXPECT_EQ(grp::printableName(""), "(empty name)");
    EXPECT_EQ(grp::printableName("\x9B"), "\\x9B");
}

}  // namespace
