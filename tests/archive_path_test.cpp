#include "extract/archive_path.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/platform.h"

namespace {

TEST(ArchivePath, DriveLetterUsesOnlyTheFirstCharacter) {
    EXPECT_EQ(grp::drivePath("E"), "E:\\GRAPH");
    EXPECT_EQ(grp::drivePath("D:\\games"), "D:\\GRAPH");
    EXPECT_EQ(grp::drivePath(""), "");
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath("")), ".GRP");
    EXPECT_EQ(grp::finishArchivePath(grp::drivePath(".x")), ".GRP");
}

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

TEST(EntryName, CutAtTheFirstDotAndKeptInsideTheOutputFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC.GRP", "ABC"},
        {"X.Y.Z", "X"},
        {"PLAIN", "PLAIN"},
        {".HIDDEN", ""},
        {"a/b", "a_b"},
        {"../../x", ""},
        {"/etc/passwd", "_etc_passwd"},
        {"\x01\x7F", "\x01\x7F"},
    };
    for (const auto& [stored, name] : cases) {
        EXPECT_EQ(grp::makeEntryName(stored), name) << stored;
    }
}

TEST(OutputDir, FolderOfTheProgramWithItsSeparator) {
    EXPECT_EQ(grp::platform::outputDirOf("/opt/tools/grp2bmp"), "/opt/tools/");
    EXPECT_EQ(grp::platform::outputDirOf("grp2bmp"), "");
    EXPECT_EQ(grp::platform::outputDirOf("/grp2bmp"), "/");
}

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
