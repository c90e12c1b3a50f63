// The terminal width of names.
#include "grptool/text/display_text.h"

#include <gtest/gtest.h>

namespace {

using grptool::displayWidth;

TEST(DisplayWidth, WideNarrowAndZeroWidthCharacters) {
    struct Case {
        const char* text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"", 0},
        {"TITLE", 5},
        {"\xE7\xB5\xB5", 2},              // U+7D75, a CJK ideograph
        {"\xE3\x81\xB2\xE3\x82\xAB", 4},  // Hiragana hi, Katakana ka
        {"\xED\x95\x9C", 2},              // U+D55C, a Hangul syllable
        {"\xEF\xBC\xA1", 2},              // U+FF21, fullwidth A
        {"\xEF\xBD\xB1\xEF\xBE\x9F", 2},  // U+FF71, U+FF9F: half-width katakana
        {"\xE3\x80\x80", 2},              // U+3000, the ideographic space
        {"e\xCC\x81", 1},                 // e and a combining acute accent
        {"\xE3\x81\x8B\xE3\x82\x99", 2},  // ka and the combining voiced mark
        {"\xF0\xA0\x80\x8B", 2},          // U+2000B, CJK extension B
        {"\x8A\x47", 2},                  // not UTF-8: a column a byte
        {"\xE7\xB5", 2},                  // a character cut short
        {"\xC0\x80", 2},                  // an overlong NUL
        {"\xED\xA0\x80", 3},              // a surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayWidth(c.text), c.columns) << c.text;
    }
    EXPECT_EQ(grptool::padToWidth("\xE7\xB5\xB5", 5), "\xE7\xB5\xB5   ");
    EXPECT_EQ(grptool::padToWidth("LONGER", 3), "LONGER");
}

}  // namespace
