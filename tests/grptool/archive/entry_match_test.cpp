// The NAMEs of `grptool extract`: shell patterns over entry names.
#include "grptool/archive/entry_match.h"

#include <gtest/gtest.h>

namespace {

using grptool::globMatch;
using grptool::nameChooses;
using grptool::selectEntries;

TEST(EntryMatch, ShellPatternsIgnoringTheCaseOfAsciiLetters) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"S*", "SKY", true},
        {"s*", "SKY", true},
        {"*y", "SKY", true},
        {"S*", "TITLE", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcd", false},
        {"*x*", "abc", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"sunse?", "SUNSET", true},
        {"sunse?", "SUNSETS", false},
        {"[a-c]*", "Bird", true},
        {"[!a-c]*", "Bird", false},
        {"[^a-c]*", "Dove", true},
        {"*[gs]", "RINGS", true},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[", "[", true},  // no ']' closes it: a character
        {"\\*", "*", true},
        {"\\*", "a", false},
        // Only ASCII letters fold: U+00C9 and U+00E9 stay apart.
        {"\xC3\x89", "\xC3\xA9", false},
        // One character of a converted name is one '?', whatever its bytes.
        {"?", "\xE7\xB5\xB5", true},
        {"??", "\xE7\xB5\xB5", false},
        {"[\xE7\xB5\xB5x]", "\xE7\xB5\xB5", true},
        // Bytes that are not UTF-8 are characters of their own.
        {"??", "\x8A\x47", true},
        {"?g", "\x8A\x47", true},
        // So are the bytes of an overlong form or a surrogate (text/utf8.h).
        {"?", "\xC0\x80", false},
        {"??", "\xC0\x80", true},
        {"?", "\xED\xA0\x80", false},
        {"???", "\xED\xA0\x80", true},
        {"?", "\xF4\x90\x80\x80", false},
        // A character of Shift-JIS's own matches the one code page 932
        // reads for its code, in either direction, in sets and ranges too;
        // its neighbours do not.
        {"波〜", "波～", true},
        {"波～", "波〜", true},
        {"‖−—¢£¬", "∥－―￠￡￢", true},
        {"[〜]", "～", true},
        {"[〜-〜]", "～", true},
        {"〜", "〝", false},
        {"~", "～", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(globMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(EntryMatch, NamesWithOrWithoutTheirExtension) {
    const std::vector<std::string> title{"TITLE", "TITLE", "TITLE"};
    EXPECT_TRUE(nameChooses("title", title));
    EXPECT_TRUE(nameChooses("Title.bmp", title));
    EXPECT_TRUE(nameChooses("TITLE.PNG", title));
    EXPECT_TRUE(nameChooses("t*.png", title));
    EXPECT_FALSE(nameChooses("title.jpg", title));
    EXPECT_FALSE(nameChooses("titl", title));
    // The extension is the NAME's: a pattern's last letters are not matched
    // against an extension the entry does not have.
    EXPECT_FALSE(nameChooses("*g", title));
    EXPECT_FALSE(nameChooses("*p", title));
    EXPECT_TRUE(nameChooses("*.bmp", title));
    // A stored name with a '.' is known by it too.
    EXPECT_TRUE(nameChooses("sea.x", {"SEA", "SEA.X", "SEA.X"}));
}

TEST(EntryMatch, SelectionReportsEveryNameThatChoosesNothingOnce) {
    const std::vector<std::vector<std::string>> entries{{"A"}, {"B1"}, {}, {"B2"}, {"C"}};
    const auto some = selectEntries({"zz", "b*", "b*", "A", "zz", "q?"}, entries);
    EXPECT_EQ(some.chosen, (std::vector<bool>{true, true, false, true, false}));
    EXPECT_EQ(some.count, 3u);
    EXPECT_EQ(some.walk, 4u);  // C comes after the last chosen entry
    EXPECT_EQ(some.unmatched, (std::vector<std::string>{"zz", "q?"}));

    const auto all = selectEntries({}, entries);
    EXPECT_EQ(all.chosen, std::vector<bool>(5, true));
    EXPECT_EQ(all.walk, 5u);
    EXPECT_TRUE(all.unmatched.empty());
}

}  // namespace
