// The one reading of UTF-8: what is a character and what is not, and the
// two ways bytes that are not UTF-8 become text.
#include "grptool/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using grptool::isUtf8;
using grptool::utf8CharAt;

// Runs utf8CharAt and isUtf8 over the same bytes, with rows on both sides of each limit: ED 9F BF
// is U+D7FF and accepted, while the next sequence, ED A0 80, is a surrogate and refused.
TEST(Utf8, WellFormedSequencesOnly) {
    struct Case {
        const char* what;
        // A std::string rather than a pointer, so that the NUL row can hold one zero byte instead
        // of ending before it.
        std::string bytes;
        std::optional<char32_t> codePoint;  // of the one character the bytes make
    };
    // A hex escape swallows all hex digits after it, so a letter A that follows a byte must be
    // spelled \x41.
    const Case cases[] = {
        {"ASCII", "A", U'A'},
        {"NUL", std::string(1, '\0'), U'\0'},
        {"the first of two bytes", "\xC2\x80", 0x80},
        {"the last of two bytes", "\xDF\xBF", 0x7FF},
        {"overlong NUL, lead C0", "\xC0\x80", std::nullopt},
        {"overlong, lead C0", "\xC0\xBF", std::nullopt},
        {"overlong, lead C1", "\xC1\x80", std::nullopt},
        {"overlong, lead C1, highest", "\xC1\xBF", std::nullopt},
        {"the first of three bytes", "\xE0\xA0\x80", 0x800},
        {"overlong E0 80", "\xE0\x80\x80", std::nullopt},
        {"overlong E0 9F", "\xE0\x9F\xBF", std::nullopt},
        {"below the surrogates", "\xED\x9F\xBF", 0xD7FF},
        {"the first surrogate", "\xED\xA0\x80", std::nullopt},
        {"a low surrogate", "\xED\xB0\x80", std::nullopt},
        {"the last surrogate", "\xED\xBF\xBF", std::nullopt},
        {"above the surrogates", "\xEE\x80\x80", 0xE000},
        {"the last of three bytes", "\xEF\xBF\xBF", 0xFFFF},
        {"the first of four bytes", "\xF0\x90\x80\x80", 0x10000},
        {"overlong F0 80", "\xF0\x80\x80\x80", std::nullopt},
        {"overlong F0 8F", "\xF0\x8F\xBF\xBF", std::nullopt},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF},
        {"past U+10FFFF, F4 90", "\xF4\x90\x80\x80", std::nullopt},
        {"past U+10FFFF, F4 BF", "\xF4\xBF\xBF\xBF", std::nullopt},
        {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
        {"lead FF", "\xFF", std::nullopt},
        {"a continuation byte alone", "\x80", std::nullopt},
        {"cut short", "\xE7\xB5", std::nullopt},
        {"a later byte no continuation", "\xE7\xB5\x41", std::nullopt},
        {"a later byte no continuation, four", "\xF0\x9F\x98\x41", std::nullopt},
        {"Shift-JIS", "\x8A\x47", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto one = utf8CharAt(c.bytes);
        // Must be an ASSERT: if only one side had a value, the code below could dereference an
        // empty optional.
        ASSERT_EQ(one.has_value(), c.codePoint.has_value());
        EXPECT_EQ(isUtf8(c.bytes), c.codePoint.has_value());
        if (!one) continue;
        EXPECT_EQ(one->codePoint, *c.codePoint);
        EXPECT_EQ(one->length, c.bytes.size());
    }
    // Empty text has no first character, yet it is UTF-8 because it holds no bad byte.
    EXPECT_FALSE(utf8CharAt("").has_value());
    EXPECT_TRUE(isUtf8(""));
    // A character is read from the front of longer text.
    EXPECT_EQ(utf8CharAt("\xE7\xB5\xB5X")->length, 3u);
    // The good start does not save the text: isUtf8 has to go on past A and the ideograph to the
    // overlong NUL.
    EXPECT_FALSE(isUtf8("A\xE7\xB5\xB5\xC0\x80"));
}

TEST(DisplayText, Utf8CheckAndByteCharacters) {
    EXPECT_TRUE(grptool::isUtf8("A\xE7\xB5\xB5\xF0\x9F\x98\x80"));
    EXPECT_FALSE(grptool::isUtf8("\x8A\x47"));
    EXPECT_FALSE(grptool::isUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    // 8A becomes U+008A, written C2 8A; 47 is ASCII and stays; FF becomes U+00FF, written C3 BF.
    EXPECT_EQ(grptool::bytesAsCodePoints("\x8A\x47\xFF"), "\xC2\x8A\x47\xC3\xBF");
    EXPECT_TRUE(grptool::isUtf8(grptool::bytesAsCodePoints("\xE7\xB5\xFF\x80")));
}

// Sets the two conversions apart: E7 B5 B5 is one good character, which validUtf8 keeps, while
// bytesAsCodePoints turns it into three characters of two bytes each.
TEST(Utf8, BytesThatAreNotUtf8BecomeCharacters) {
    // bytesAsCodePoints: every byte from 0x80 on, whatever surrounds it.
    EXPECT_EQ(grptool::bytesAsCodePoints("\xE7\xB5\xB5"), "\xC3\xA7\xC2\xB5\xC2\xB5");
    // validUtf8: only the bytes that begin no character.
    struct Case {
        std::string bytes, text;
    };
    // A refused sequence is converted byte by byte: in ED A0 80 the lead begins no character, and
    // neither do the two continuation bytes left after it, so three characters come out.
    const Case cases[] = {
        {"A\xE7\xB5\xB5", "A\xE7\xB5\xB5"}, {"A\xE7\xB5\xB5\xFF", "A\xE7\xB5\xB5\xC3\xBF"},
        {"\xC0\x80", "\xC3\x80\xC2\x80"},   {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xE7\xB5", "\xC3\xA7\xC2\xB5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grptool::validUtf8(c.bytes), c.text) << c.bytes;
        EXPECT_TRUE(isUtf8(grptool::validUtf8(c.bytes))) << c.bytes;
    }
}

}  // namespace
