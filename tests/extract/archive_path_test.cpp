/*
 * Checks the way from what a user names to the files the program opens and writes: a drive, folder
 * or file becomes an archive path, a stored entry name becomes a file name, and a typed line
 * becomes a path or a reason to stop. Most tests are tables of inputs and expected results run
 * through one loop. The tables split on _WIN32 because separators, forbidden characters and device
 * names differ between systems. The tests whose answers depend on what exists on disk first build
 * it in a temporary folder.
 */
#include "extract/archive_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/limits.h"
#include "platform/platform.h"
#include "support/archive_builder.h"
#include "support/name_table.h"
#ifndef _WIN32
#include "platform/find_file.h"
#endif

namespace {

// The first character is taken as it is, letter or not, and the rest is dropped. An empty choice
// stays empty instead of becoming ":\GRAPH", and finishing it then yields the bare ".GRP".
TEST(ArchivePath, DriveLetterUsesOnlyTheFirstCharacter) {
    EXPECT_EQ(grp::drivePath("E"), "E:\\GRAPH");
    EXPECT_EQ(grp::drivePath("D:\\games"), "D:\\GRAPH");
    EXPECT_EQ(grp::drivePath(""), "");
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath("")), ".GRP");
#ifdef _WIN32
    // ':' and '\' end the folder part: the '.' names a drive, not the file.
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath(".x")), ".:\\GRAPH.GRP");
#else
    // Here neither ':' nor '\' ends a folder, so the whole of ".:\GRAPH" is the file name. Its
    // first '.' is at the start, and nothing is left before the new ending.
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath(".x")), ".GRP");
#endif
}

// The file name is cut at its first '.', not its last, so "GRAPH.TAR.GZ" loses both endings. A '.'
// before the last '/' belongs to a folder and stays, as in "GAME.V2". An ending that is already
// ".GRP" is cut and put back, which leaves the path unchanged.
TEST(ArchivePath, OnlyADotInTheFileNameIsCut) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\GRAPH", "D:\\GRAPH.GRP"},
        {"/media/cd/GRAPH.GRP", "/media/cd/GRAPH.GRP"},
        {"/media/cd/PICS.DAT", "/media/cd/PICS.GRP"},
        {"/games/GAME.V2/GRAPH.GRP", "/games/GAME.V2/GRAPH.GRP"},
        {"/games/GAME.V2/GRAPH", "/games/GAME.V2/GRAPH.GRP"},
        {"GRAPH.TAR.GZ", "GRAPH.GRP"},
        {"", ".GRP"},
    };
    for (const auto& [chosen, finished] : cases) {
        EXPECT_EQ(grp::finishArchivePath(chosen), finished) << chosen;
    }
}

#ifdef _WIN32
// The file name starts after the last of the three separators. In "D:.V2" it is ".V2", which is
// cut entirely and leaves "D:.GRP". In "C:\GAME.V2/GRAPH" the '/' is what keeps the folder's '.'
// from being cut.
TEST(ArchivePath, WindowsFoldersEndAtBackslashColonOrSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"E:\\GAME.V2\\GRAPH.GRP", "E:\\GAME.V2\\GRAPH.GRP"},
        {"D:\\X\\PICS.DAT", "D:\\X\\PICS.GRP"},
        {"D:\\GRAPH", "D:\\GRAPH.GRP"},
        {"D:GRAPH.X", "D:GRAPH.GRP"},
        {"D:.V2", "D:.GRP"},
        {"C:\\GAME.V2/GRAPH", "C:\\GAME.V2/GRAPH.GRP"},
        {"\\\\server\\cd.1\\GRAPH.GRP", "\\\\server\\cd.1\\GRAPH.GRP"},
    };
    for (const auto& [chosen, finished] : cases) {
        EXPECT_EQ(grp::finishArchivePath(chosen), finished) << chosen;
    }
}
#endif

#ifndef _WIN32
// archivePathOf looks at the disk: an existing folder gets "/GRAPH.GRP" appended, and anything
// else without a trailing '/' goes through the file-name rule. A trailing '/' is not doubled, so
// "/" gives "/GRAPH.GRP".
TEST(ArchivePath, AFolderOnPosixIsTheRootThatHoldsGraphGrp) {
    grptest::TempDir dir;
    const std::string disc = dir.path().string();
    // The folder has to exist for its row to mean anything: as a missing name, "CD.V2" would be
    // finished as a file and become "CD.GRP". "NEW" is deliberately left uncreated, to show that
    // only the trailing '/' makes it a folder.
    std::filesystem::create_directory(dir.path() / "CD.V2");
    grptest::writeFile(dir.path() / "PICS.DAT", {});
    const std::pair<std::string, std::string> cases[] = {
        {disc, disc + "/GRAPH.GRP"},
        {disc + "/", disc + "/GRAPH.GRP"},
        {disc + "/CD.V2", disc + "/CD.V2/GRAPH.GRP"},  // no '.' cut from a folder
        {disc + "/PICS.DAT", disc + "/PICS.GRP"},      // a file is finished as ever
        {disc + "/NEW/", disc + "/NEW/GRAPH.GRP"},     // '/' names a folder, even a missing one
        {disc + "/NEW", disc + "/NEW.GRP"},
        {".", "./GRAPH.GRP"},
        {"/", "/GRAPH.GRP"},
        {"Q", "Q.GRP"},  // no drive letter here
        {"", ".GRP"},
    };
    for (const auto& [chosen, archive] : cases) {
        EXPECT_EQ(grp::archivePathOf(chosen), archive) << chosen;
    }
}

// An exact match wins even when another spelling exists, as with "EXACT.GRP" beside "exact.grp".
// Only when there is none do the names that differ in ASCII case count: one is Found, several are
// Ambiguous, and none is Missing. A path that uses a file as its folder is Missing too.
TEST(FindIgnoringCase, AsGivenFirstThenTheOneNameThatDiffersOnlyInAsciiCase) {
    using grp::platform::FindStatus;
    grptest::TempDir dir;
    const std::string at = dir.path().string() + "/";
    for (const char* name :
         {"graph.grp", "both.grp", "Both.grp", "EXACT.GRP", "exact.grp", "\xC3\xA9t\xC3\xA9.grp"}) {
        // Needs a file system that tells case apart; otherwise "both.grp" and "Both.grp" would be
        // one file and the ambiguous row could not arise.
        grptest::writeFile(at + name, {});
    }
    std::filesystem::create_directory(at + "Disc");
    grptest::writeFile(at + "Disc/GRAPH.GRP", {});
    struct Case {
        std::string path;
        FindStatus status;
        std::string found;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {at + "GRAPH.GRP", FindStatus::Found, at + "graph.grp", {}},
        {at + "EXACT.GRP", FindStatus::Found, at + "EXACT.GRP", {}},  // spelled as it exists
        {at + "exact.grp", FindStatus::Found, at + "exact.grp", {}},
        {at + "BOTH.GRP", FindStatus::Ambiguous, "", {at + "Both.grp", at + "both.grp"}},
        // Only ASCII letters fold: "\xC3\x89" (E acute) is not "\xC3\xA9".
        {at + "\xC3\x89T\xC3\x89.GRP", FindStatus::Missing, "", {}},
        {at + "\xC3\xA9T\xC3\xA9.GRP", FindStatus::Found, at + "\xC3\xA9t\xC3\xA9.grp", {}},
        // The folder is taken as it is spelled.
        {at + "disc/GRAPH.GRP", FindStatus::Missing, "", {}},
        {at + "Disc/graph.grp", FindStatus::Found, at + "Disc/GRAPH.GRP", {}},
        {at + "NONE.GRP", FindStatus::Missing, "", {}},
        {at + "graph.grp/GRAPH.GRP", FindStatus::Missing, "", {}},
        {"", FindStatus::Missing, "", {}},
    };
    for (const auto& c : cases) {
        const auto found = grp::platform::findIgnoringCase(c.path);
        EXPECT_EQ(found.status, c.status) << c.path;
        EXPECT_EQ(found.path, c.found) << c.path;
        // The vectors compare in order, so the candidates must come sorted by byte ('B' before
        // 'b') and not in whatever order the folder lists them. They are filled only for
        // Ambiguous, just as `path` is only for Found.
        EXPECT_EQ(found.candidates, c.candidates) << c.path;
    }
}
#endif

// The cut comes first, so "../../x" and ".HIDDEN" become empty, and "nul.x" is already "nul" when
// it is tested as a device name. On Windows such a name gets '_' appended, whatever its case and
// even with spaces after it ("AUX  " gives "AUX  _"). "COM10" and "CONX" only begin like devices
// and stay as they are. Elsewhere '/' is replaced, while '\', ':' and control bytes are kept.
TEST(EntryName, CutAtTheFirstDotAndKeptInsideTheOutputFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC.GRP", "ABC"},
        {"X.Y.Z", "X"},
        {"PLAIN", "PLAIN"},
        {".HIDDEN", ""},
        {"a/b", "a_b"},
        {"../../x", ""},
        {"/etc/passwd", "_etc_passwd"},
#ifdef _WIN32
        {"\x01\x7F", "_\x7F"},
        {"a\\b", "a_b"},
        {"C:x", "C_x"},
        {"..\\..\\x", ""},
        {"B\tA\rD\x1B", "B_A_D_"},
        {"<a>\"b\"|?*", "_a__b____"},
        {"NUL", "NUL_"},
        {"nul.x", "nul_"},
        {"AUX  ", "AUX  _"},
        {"com1", "com1_"},
        {"LPT9", "LPT9_"},
        {"COM\xB9", "COMｹ"},  // B9 is a half-width katakana, no superscript
        {"CONOUT$", "CONOUT$_"},
        {"COM10", "COM10"},
        {"CONX", "CONX"},
        {"NUL_", "NUL_"},
#else
        {"\x01\x7F", "\x01\x7F"},
        {"a\\b", "a\\b"},
        {"C:x", "C:x"},
#endif
    };
    for (const auto& [stored, name] : cases) {
        EXPECT_EQ(grp::makeEntryName(stored), name) << stored;
    }
#ifdef _WIN32
    // The superscripts 1, 2 and 3 after COM and LPT name devices too.
    const std::pair<const char*, const char*> superscripts[] = {
        {"COM\xC2\xB9", "COM\xC2\xB9_"},
        {"lpt\xC2\xB2", "lpt\xC2\xB2_"},
        {"COM\xC2\xB3 ", "COM\xC2\xB3 _"},
        {"COM\xC2\xB4", "COM\xC2\xB4"},
    };
    // These go straight to fileNameOf, which takes UTF-8. Through makeEntryName the byte B9 would
    // be read as Shift-JIS katakana, as the table above shows, and no superscript would result.
    for (const auto& [name, fileName] : superscripts) {
        EXPECT_EQ(grp::platform::fileNameOf(name), fileName) << name;
    }
#endif
}

// The table of names (support/name_table.h) on the system the test runs on:
// the file name, and whether the name counts as Shift-JIS.
TEST(EntryName, TheTableOfNames) {
    for (const grptest::NameRow& row : grptest::kNameTable) {
        SCOPED_TRACE(row.what);
        const grp::EntryName name = grp::entryNameOf(row.stored);
#ifdef _WIN32
        EXPECT_EQ(name.name, row.onWindows);
        EXPECT_EQ(name.shiftJis, row.shiftJisOnWindows);
#else
        EXPECT_EQ(name.name, row.onLinux);
        EXPECT_EQ(name.shiftJis, row.shiftJisOnLinux);
#endif
        // The raw name keeps the bytes, cut at the first '.'.
        const std::string stored = row.stored;
        // A name without a '.' makes find return npos, and substr then takes the whole string. The
        // raw name still passes through fileNameOf, so it may differ from the stored bytes where
        // the system forbids a character.
        EXPECT_EQ(grp::makeRawEntryName(stored),
                  grp::platform::fileNameOf(stored.substr(0, stored.find('.'))));
    }
}

// The accepted form is one letter, then optionally ':' and after that one '\' or '/'; an empty
// string counts as well. A separator without the colon ("Q\") does not, nor does anything after
// the separator.
TEST(ArchivePath, TheDriveAloneOrMore) {
    for (const char* alone : {"", "Q", "q", "Q:", "Q:\\", "Q:/"}) {
        EXPECT_TRUE(grp::namesTheDriveAlone(alone)) << alone;
    }
    for (const char* more : {"Q:\\games", "Q:x", "QQ", "Q\\", "Q:\\GRAPH.GRP", "--help"}) {
        EXPECT_FALSE(grp::namesTheDriveAlone(more)) << more;
    }
}

// The result keeps its last separator, so a file name can be appended directly; with no separator
// it is empty. "C:GRP2BMP.EXE" gives "C:" and not "C:\", since the two name different folders on
// Windows. On other systems only '/' counts, so a path written with backslashes has no folder.
TEST(OutputDir, FolderOfTheProgramWithItsSeparator) {
    const std::pair<const char*, const char*> cases[] = {
#ifdef _WIN32
        {"C:\\TOOLS\\GRP2BMP.EXE", "C:\\TOOLS\\"},
        {"C:GRP2BMP.EXE", "C:"},
        {"C:\\GRP2BMP.EXE", "C:\\"},
        {"\\\\server\\share\\grp2bmp.exe", "\\\\server\\share\\"},
        {"C:\\TOOLS/GRP2BMP.EXE", "C:\\"},  // '/' does not end the folder
        {"C:\\表\\ソ.EXE", "C:\\表\\"},     // UTF-8: no byte of a character is a '\'
        {"GRP2BMP.EXE", ""},
        {"", ""},
#else
        {"/opt/tools/grp2bmp", "/opt/tools/"},
        {"/grp2bmp", "/"},
        {"C:\\tools\\grp2bmp", ""},
        {"grp2bmp", ""},
        {"", ""},
#endif
    };
    for (const auto& [program, folder] : cases) {
        EXPECT_EQ(grp::platform::outputDirOf(program), folder) << program;
    }
}

TEST(OutputDir, TheProgramsOwnPathNamesAFolder) {
    // Wherever the program is started from, and however argv[0] spells it.
    const std::string path = grp::platform::programPath("grp2bmp");
    // The argument is a bare name, for which outputDirOf returns an empty string. A folder in the
    // result therefore shows that the path did not come from the argument alone.
    EXPECT_NE(grp::platform::outputDirOf(path), "") << path;
}

// Only the first line counts, and its '\n' or "\r\n" is removed; end of input ends a line as well.
// The longest path accepted is 255 bytes: 256 gives TooLong with an empty path, not a shortened
// one.
TEST(PathPrompt, OneLineIsTheChoiceEmptyOrEndOfInputCancels) {
    using grp::platform::ChooseStatus;
    struct Case {
        std::string input;
        ChooseStatus status;
        std::string path;
    };
    const Case cases[] = {
        {"/cd/GRAPH.GRP\n", ChooseStatus::Chosen, "/cd/GRAPH.GRP"},
        {"/cd/GRAPH.GRP\r\nmore\n", ChooseStatus::Chosen, "/cd/GRAPH.GRP"},
        {"no newline", ChooseStatus::Chosen, "no newline"},
        {"\n", ChooseStatus::Cancelled, ""},
        {"", ChooseStatus::Cancelled, ""},
        {std::string(255, 'a') + "\n", ChooseStatus::Chosen, std::string(255, 'a')},
        {std::string(256, 'a') + "\n", ChooseStatus::TooLong, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        // A null prompt stream means that nothing is printed; the last lines of this test pass a
        // real one and expect some text.
        const auto chosen = grp::platform::readChosenPath(in, nullptr);
        EXPECT_EQ(chosen.status, c.status) << c.input.substr(0, 20);
        EXPECT_EQ(chosen.path, c.path);
    }
    std::istringstream in("x\n");
    std::ostringstream prompt;
    (void)grp::platform::readChosenPath(in, &prompt);
    EXPECT_FALSE(prompt.str().empty());
}

// Of a line too long, the prompt reads the longest form a path can be
// pasted in and one byte more, and no further: its memory does not grow
// with the line.
TEST(PathPrompt, ALineTooLongIsReadNoFurtherThanTheLimit) {
    std::istringstream in(std::string(10'000'000, 'a') + "\n");
    EXPECT_EQ(grp::platform::readChosenPath(in, nullptr).status,
              grp::platform::ChooseStatus::TooLong);
    // The one byte past the limit is what tells a line that just fits from one that is too long.
    // tellg() returns -1 on a failed stream, so this also requires that the reader leaves the
    // stream usable.
    EXPECT_EQ(in.tellg(), std::streampos(grp::kMaxChosenLine + 1));
}

// The rows fix the order of the steps. Blanks around the path go first, then one matching pair of
// quotes, and only then is the rest read as a file URI, a '~' path or text with backslashes.
// Quoted text keeps its backslashes, and a URI takes neither '~' nor backslashes specially. The
// length limit is applied to the final result, and a result that is empty counts as Cancelled.
TEST(PathPrompt, SpacesAndOnePairOfQuotesGoAndTildeIsTheHomeFolder) {
    using grp::platform::ChooseStatus;
    struct Case {
        std::string input;
        const char* home;
        ChooseStatus status;
        std::string path;
    };
    // Chosen so that the home folder decides the outcome: "~/" and 250 letters become 253 bytes
    // under "/h" but 256 under "/home", one more than the limit of 255.
    const std::string longName(250, 'a');
    std::string escaped254;
    // The 762 typed bytes decode to 254 spaces, which with the leading '/' make exactly 255. One
    // more "%20" makes 256 and is too long.
    for (int i = 0; i < 254; ++i) escaped254 += "%20";
    const Case cases[] = {
        {"  /cd/GRAPH.GRP \t\n", nullptr, ChooseStatus::Chosen, "/cd/GRAPH.GRP"},
        {"'/media/my disc/GRAPH.GRP'\n", nullptr, ChooseStatus::Chosen, "/media/my disc/GRAPH.GRP"},
        {" \"/media/my disc/\" \r\n", nullptr, ChooseStatus::Chosen, "/media/my disc/"},
        {"' spaces kept inside '\n", nullptr, ChooseStatus::Chosen, " spaces kept inside "},
        {"''x''\n", nullptr, ChooseStatus::Chosen, "'x'"},  // one pair only
        {"'mixed\"\n", nullptr, ChooseStatus::Chosen, "'mixed\""},
        {"'\n", nullptr, ChooseStatus::Chosen, "'"},
        {"it's\n", nullptr, ChooseStatus::Chosen, "it's"},
        {"   \n", nullptr, ChooseStatus::Cancelled, ""},
        {"''\n", nullptr, ChooseStatus::Cancelled, ""},
        {"~/cd/GRAPH.GRP\n", "/home/u", ChooseStatus::Chosen, "/home/u/cd/GRAPH.GRP"},
        {"'~/cd'\n", "/home/u/", ChooseStatus::Chosen, "/home/u/cd"},
        {"~\n", "/home/u", ChooseStatus::Chosen, "/home/u"},
        {"~\n", "/", ChooseStatus::Chosen, "/"},
        {"~/\n", "/", ChooseStatus::Chosen, "/"},
        {"~user/cd\n", "/home/u", ChooseStatus::Chosen, "~user/cd"},
        {"/cd/~/x\n", "/home/u", ChooseStatus::Chosen, "/cd/~/x"},
        {"~/cd\n", nullptr, ChooseStatus::Chosen, "~/cd"},
        {"~/cd\n", "", ChooseStatus::Chosen, "~/cd"},
        // The limit holds for the path as it is used.
        {std::string("  ").append(255, 'a').append("  \n"), nullptr, ChooseStatus::Chosen,
         std::string(255, 'a')},
        {std::string("~/").append(longName).append("\n"), "/h", ChooseStatus::Chosen,
         std::string("/h/").append(longName)},
        {std::string("~/").append(longName).append("\n"), "/home", ChooseStatus::TooLong, ""},
        {std::string("'").append(255, 'a').append("'\n"), nullptr, ChooseStatus::Chosen,
         std::string(255, 'a')},
        {std::string("'").append(256, 'a').append("'\n"), nullptr, ChooseStatus::TooLong, ""},
        // Spaces around the path, however many, and a '\r' only at the end.
        {std::string(100000, ' ').append("x").append(100000, '\t').append("\r\n"), nullptr,
         ChooseStatus::Chosen, "x"},
        {"x\r \n", nullptr, ChooseStatus::Chosen, "x\r"},
        {"\r x\n", nullptr, ChooseStatus::Chosen, "\r x"},
        // Appended, not concatenated: GCC 12 for 32-bit Windows warns of the
        // latter at -O3.
        {std::string("a").append(253, ' ').append("b\n"), nullptr, ChooseStatus::Chosen,
         std::string("a").append(253, ' ').append("b")},
        {std::string("a").append(300, ' ').append("b\n"), nullptr, ChooseStatus::TooLong, ""},
        // What a shell's completion writes: each backslash stands for the
        // character after it, unless the path is quoted.
        {"/media/my\\ disc/GRAPH.GRP\n", nullptr, ChooseStatus::Chosen, "/media/my disc/GRAPH.GRP"},
        {"~/my\\ disc\\ \n", "/h", ChooseStatus::Chosen, "/h/my disc "},
        {"/a\\\\ \n", nullptr, ChooseStatus::Chosen, "/a\\"},
        {"/it\\'s\\(1\\)\\\n", nullptr, ChooseStatus::Chosen, "/it's(1)\\"},
        {"'/my\\ disc'\n", nullptr, ChooseStatus::Chosen, "/my\\ disc"},
        {"\\~/cd\n", "/home/u", ChooseStatus::Chosen, "~/cd"},
        // File URIs: %XX decoded once, nothing else; another host refused.
        {"file:///media/my%20disc/GRAPH.GRP\n", nullptr, ChooseStatus::Chosen,
         "/media/my disc/GRAPH.GRP"},
        {"'FILE://LocalHost/x%2fy%E3%81%82'\n", nullptr, ChooseStatus::Chosen, "/x/y\xE3\x81\x82"},
        {"file:/a%2541%zz%4\n", nullptr, ChooseStatus::Chosen, "/a%41%zz%4"},
        {"file:///~/x\\ y\n", "/h", ChooseStatus::Chosen, "/~/x\\ y"},
        {"file://server/share/GRAPH.GRP\n", nullptr, ChooseStatus::Refused,
         "the file URI names a file of another computer (server); only file:///PATH and "
         "file://localhost/PATH are files here"},
        {"file:///a%00b\n", nullptr, ChooseStatus::Refused,
         "the path holds a NUL character, which no file name holds"},
        {std::string("/a\0b\n", 5), nullptr, ChooseStatus::Refused,
         "the path holds a NUL character, which no file name holds"},
        // The limit holds for the decoded path.
        {std::string("file://localhost/").append(escaped254).append("\n"), nullptr,
         ChooseStatus::Chosen, std::string("/").append(254, ' ')},
        {std::string("file://localhost/").append(escaped254).append("%20\n"), nullptr,
         ChooseStatus::TooLong, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        // The home folder is passed in, so the results do not depend on the account that runs the
        // test. With null or an empty string, '~' stays as typed.
        const auto chosen = grp::platform::readChosenPath(in, nullptr, c.home);
        EXPECT_EQ(chosen.status, c.status) << c.input.substr(0, 20);
        // For Refused, `path` holds the message for the user and not a path, so a caller must look
        // at the status before using it.
        EXPECT_EQ(chosen.path, c.path) << c.input.substr(0, 20);
    }
}

}  // namespace
