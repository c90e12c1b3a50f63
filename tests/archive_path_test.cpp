/*
 * Tables of inputs and expected results pin down how the program turns text into paths and names:
 * an archive path from a drive or a chosen file, a name from a stored entry, an output folder from
 * a program path, and a choice from one line of input. Literal strings and string streams stand in
 * for real files and typing. Several tables have separate Windows rows, because what ends a folder
 * and which characters a name may hold differ there.
 */
#include "extract/archive_path.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/platform.h"

namespace {

TEST(ArchivePath, DriveLetterUsesOnlyTheFirstCharacter) {
    EXPECT_EQ(grp::drivePath("E"), "E:\\GRAPH");
    EXPECT_EQ(grp::drivePath("D:\\games"), "D:\\GRAPH");
    EXPECT_EQ(grp::drivePath(""), "");
    // Finishing adds the extension even to nothing, so an absent drive has to be noticed before
    // this step; afterwards it looks like a file called ".GRP".
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath("")), ".GRP");
#ifdef _WIN32
    // ':' and '\' end the folder part: the '.' names a drive, not the file.
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath(".x")), ".:\\GRAPH.GRP");
#else
    // Here '\' and ':' are ordinary characters, so all of ".:\GRAPH" is the file name and the cut
    // at its leading dot leaves nothing.
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath(".x")), ".GRP");
#endif
}

TEST(ArchivePath, OnlyADotInTheFileNameIsCut) {
    // The first dot of the file name counts, not the last: "GRAPH.TAR.GZ" loses both endings,
    // while the dot in "GAME.V2" survives because a '/' follows it.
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
TEST(ArchivePath, WindowsFoldersEndAtBackslashColonOrSlash) {
    // Whichever separator comes last ends the folder. If '/' did not count, "C:\GAME.V2/GRAPH"
    // would be cut inside "GAME.V2".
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

TEST(EntryName, CutAtTheFirstDotAndKeptInsideTheOutputFolder) {
    // The cut comes before the other rules: "../../x" is already empty when separators are
    // replaced, and "nul.x" becomes a device name only once cut. Device names match in either case
    // and with trailing spaces, but only whole, so "COM10" and "CONX" pass unchanged.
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
        {"\x95\\", "\x95_"},  // a double-byte character ending in 0x5C, too
        {"B\tA\rD\x1B", "B_A_D_"},
        {"<a>\"b\"|?*", "_a__b____"},
        {"NUL", "NUL_"},
        {"nul.x", "nul_"},
        {"AUX  ", "AUX  _"},
        {"com1", "com1_"},
        {"LPT9", "LPT9_"},
        {"COM\xB9", "COM\xB9_"},
        {"lpt\xB2.x", "lpt\xB2_"},
        {"COM\xB3 ", "COM\xB3 _"},
        {"COM\xB4", "COM\xB4"},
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
}

TEST(OutputDir, FolderOfTheProgramWithItsSeparator) {
    const std::pair<const char*, const char*> cases[] = {
#ifdef _WIN32
        {"C:\\TOOLS\\GRP2BMP.EXE", "C:\\TOOLS\\"},
        {"C:GRP2BMP.EXE", "C:"},
        {"C:\\GRP2BMP.EXE", "C:\\"},
        {"\\\\server\\share\\grp2bmp.exe", "\\\\server\\share\\"},
        {"C:\\TOOLS/GRP2BMP.EXE", "C:\\"},         // '/' does not end the folder
        {"C:\\\x95\\\x83\x41.EXE", "C:\\\x95\\"},  // 0x5C counts, also as a second byte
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

// The folder varies by machine, so only its presence is checked. A bare "grp2bmp" handed back
// unchanged would give an empty one.
TEST(OutputDir, TheProgramsOwnPathNamesAFolder) {
    // Wherever the program is started from, and however argv[0] spells it.
    const std::string path = grp::platform::programPath("grp2bmp");
    EXPECT_NE(grp::platform::outputDirOf(path), "") << path;
}

TEST(PathPrompt, OneLineIsTheChoiceEmptyOrEndOfInputCancels) {
    using grp::platform::ChooseStatus;
    struct Case {
        std::string input;
        ChooseStatus status;
        std::string path;
    };
    // The longest accepted line is 255 characters; one more gives TooLong and an empty path, not a
    // shortened one.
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
        // A new stream for each case keeps unread text, such as "more", out of the next.
        std::istringstream in(c.input);
        const auto chosen = grp::platform::readChosenPath(in, nullptr);
        EXPECT_EQ(chosen.status, c.status) << c.input.substr(0, 20);
        EXPECT_EQ(chosen.path, c.path);
    }
    std::istringstream in("x\n");
    std::ostringstream prompt;
    (void)grp::platform::readChosenPath(in, &prompt);
    EXPECT_FALSE(prompt.str().empty());
}

}  // namespace
