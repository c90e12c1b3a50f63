// One table of stored entry names and the file names the programs give
// them, on Linux and on Windows: the unit test of the rule
// (tests/extract/archive_path_test.cpp), the runs of both programs on Linux
// (tests/grptool/cli/grptool_cli_test.cpp) and of grp2bmp.exe under Wine in
// several locales (make_wine_archive --names, tests/wine/run-e2e) all read it.
// File names are the base names without ".BMP", in UTF-8 (Windows names as
// the UTF-8 of their UTF-16); a Linux name that is not Shift-JIS keeps the
// stored bytes. Every row gives another file name on both systems.
#pragma once

namespace grptest {

struct NameRow {
    const char* what;
    const char* stored;  // the bytes in the archive
    const char* onLinux;
    bool shiftJisOnLinux;  // the C library's code page 932 reads the bytes
    const char* onWindows;
    bool shiftJisOnWindows;  // the system's code page 932 reads them
};

inline constexpr NameRow kNameTable[] = {
    {"ASCII", "TITLE", "TITLE", true, "TITLE", true},
    {"cut at the first '.'", "OPENING.GRP", "OPENING", true, "OPENING", true},
    {"katakana",
     "\x83\x41\x83\x43\x83\x52\x83\x93"
     "03",
     "アイコン03", true, "アイコン03", true},
    {"hiragana", "\x82\xA0\x82\xA2\x82\xA4", "あいう", true, "あいう", true},
    {"kanji",
     "\x94\x77\x8C\x69"
     "96",
     "背景96", true, "背景96", true},
    {"half-width katakana", "\xB1\xB2\xBA\xDD", "ｱｲｺﾝ", true, "ｱｲｺﾝ", true},
    // Code page 932 maps these where JIS X 0208 does not: 81 60 is U+FF5E,
    // not the wave dash U+301C; 81 5C U+2015, not U+2014; 81 61 U+2225, not
    // U+2016; 81 7C U+FF0D, not U+2212; 81 91, 81 92 and 81 CA the
    // full-width U+FFE0, U+FFE1 and U+FFE2.
    {"full-width tilde, not the wave dash",
     "A\x81\x60"
     "B",
     "A～B", true, "A～B", true},
    {"horizontal bar, parallel, minus", "\x81\x5C\x81\x61\x81\x7C", "―∥－", true, "―∥－", true},
    {"cent, pound, not", "\x81\x91\x81\x92\x81\xCA", "￠￡￢", true, "￠￡￢", true},
    // A second byte 0x5C or 0x7C is no '\' or '|': the characters stay.
    {"second bytes 5C and 7C", "\x83\x5C\x95\x5C\x83\x7C", "ソ表ポ", true, "ソ表ポ", true},
    {"NEC and IBM extensions", "\x87\x40\xFA\x40\xED\x40", "①ⅰ纊", true, "①ⅰ纊", true},
    {"user-defined area", "U\xF0\x40", "U\xEE\x80\x80", true, "U\xEE\x80\x80", true},
    {"'\\' and ':'", "A\\B:C", "A\\B:C", true, "A_B_C", true},
    // Not Shift-JIS: Linux keeps the bytes; Windows has its code page's
    // stand-in U+30FB for what it cannot read, and reads bytes the C
    // library's code page does not (80 is U+0080; A0, FD, FE and FF the
    // private U+F8F0 to U+F8F3).
    {"a first byte at the end", "AB\x81", "AB\x81", false, "AB・", false},
    {"an unassigned pair", "C\x85\x40", "C\x85\x40", false, "C・", false},
    {"bytes FF FE", "\xFF\xFE", "\xFF\xFE", false, "\xEF\xA3\xB3\xEF\xA3\xB2", false},
    {"byte 80", "D\x80", "D\x80", false, "D\xC2\x80", true},
};

}  // namespace grptest
