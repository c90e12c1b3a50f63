// Shift-JIS names and UTF-8 text both ways: on every system against the
// characters the table of names and a few others show, and here on Linux
// against the C library's own converter, which the generated tables were
// made from, over every character and over whole names.
#include "common/shift_jis.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#ifndef _WIN32
#include <iconv.h>

#include <vector>

#include "common/utf8.h"
#endif

namespace {

TEST(ShiftJis, CharactersGoThereAndBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"TITLE 03", "TITLE 03"},
        {"\\~", "\\~"},  // 5C and 7E are ASCII in code page 932
        {"\x83\x41\x83\x43\x83\x52\x83\x93", "アイコン"},
        {"\x94\x77\x8C\x69", "背景"},
        {"\xB1\xDD", "ｱﾝ"},
        {"\x81\x60", "～"},  // U+FF5E, written back as 81 60
        {"\x83\x5C\x95\x5C", "ソ表"},
        {"\x87\x40", "①"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(grp::shiftJisToUtf8(bytes), std::optional<std::string>(text)) << text;
        EXPECT_EQ(grp::utf8ToShiftJis(text), std::optional<std::string>(bytes)) << text;
    }
}

// Shift-JIS's own forms of the characters code page 932 reads otherwise
// are written as the code page's codes, on every system (Windows's code page
// 932 alone takes none of them); read back, the code page's show.
TEST(ShiftJis, JisFormsAreWrittenAsTheCodePagesCodes) {
    struct Case {
        const char* typed;  // Shift-JIS's own form
        const char* bytes;
        const char* read;  // what code page 932 reads
    };
    const Case cases[] = {
        {"波〜", "\x94\x67\x81\x60", "波～"},
        {"‖", "\x81\x61", "∥"},
        {"−", "\x81\x7C", "－"},
        {"—", "\x81\x5C", "―"},
        {"¢", "\x81\x91", "￠"},
        {"£", "\x81\x92", "￡"},
        {"¬", "\x81\xCA", "￢"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grp::utf8ToShiftJis(c.typed), std::optional<std::string>(c.bytes)) << c.typed;
        EXPECT_EQ(grp::utf8ToShiftJis(c.read), std::optional<std::string>(c.bytes)) << c.read;
        EXPECT_EQ(grp::shiftJisToUtf8(c.bytes), std::optional<std::string>(c.read)) << c.read;
    }
}

TEST(ShiftJis, WhatHasNoFormIsNothing) {
    for (const char* bytes : {"\x81", "A\x85\x40", "\x81\x20", "\xFD"}) {
        EXPECT_EQ(grp::shiftJisToUtf8(bytes), std::nullopt) << bytes;
    }
    for (const char* text :
         {"\xF0\x9F\x98\x80", "\xC3\xA9", "\xC0\x80", "A\xE3\x81", "\xED\xA0\x80"}) {
        EXPECT_EQ(grp::utf8ToShiftJis(text), std::nullopt) << text;
    }
}

#ifndef _WIN32
// The C library's conversion of a whole string, as the tables must give it:
// all of it taken, nothing converted irreversibly.
std::optional<std::string> iconvOf(const char* to, const char* from, const std::string& in) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string source = in;
    std::vector<char> out(4 * in.size() + 4);
    char* inPtr = source.data();
    std::size_t inLeft = source.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result != 0 || inLeft != 0) return std::nullopt;
    return std::string(out.data(), out.size() - outLeft);
}

TEST(ShiftJis, AsTheCLibrarysConverterOverEveryCharacter) {
    ASSERT_TRUE(iconvOf("UTF-8", "CP932", "A")) << "no CP932 in this C library";
    for (unsigned first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string bytes(1, static_cast<char>(first));
            if (second >= 0) bytes += static_cast<char>(second);
            ASSERT_EQ(grp::shiftJisToUtf8(bytes), iconvOf("UTF-8", "CP932", bytes))
                << first << " " << second;
        }
    }
    for (char32_t c = 0; c < 0x110000; c += c < 0x10000 ? 1 : 0x1001) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string text;
        grp::appendUtf8(text, c);
        ASSERT_EQ(grp::utf8ToShiftJis(text), iconvOf("CP932", "UTF-8", text))
            << static_cast<unsigned>(c);
    }
}

// Names of characters, bytes that begin none and first bytes cut off, both
// ways: the conversion of the whole is that of the C library.
TEST(ShiftJis, AsTheCLibrarysConverterOverWholeNames) {
    std::mt19937 random(7);
    const char* pieces[] = {"A",        "\x83\x41", "\x94\x77", "\xB1",     "\x81\x60",
                            "\x87\x40", "\xFA\x5C", "\x81",     "\x85\x40", "\xFF",
                            "\x80",     "\\",       "\x95"};
    for (int n = 0; n < 4000; ++n) {
        std::string name;
        const int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) name += pieces[random() % std::size(pieces)];
        const auto text = grp::shiftJisToUtf8(name);
        ASSERT_EQ(text, iconvOf("UTF-8", "CP932", name)) << name;
        if (text) {
            ASSERT_EQ(grp::utf8ToShiftJis(*text), iconvOf("CP932", "UTF-8", *text)) << name;
        }
    }
}
#endif

}  // namespace
