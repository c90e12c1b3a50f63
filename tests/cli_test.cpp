// Runs of the real program, copied into a temporary folder so that its BMP
// files land next to it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bytes;
using grptest::TempDir;

// What one run left behind; exitCode is -1 when the shell did not exit normally.
struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// Wraps a string in single quotes for the shell. A quote inside cannot be escaped there, so it
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program args` in `cwd` with `input` on standard input.
Result run(const fs::path& program, const std::string& args, const std::string& input,
           const fs::path& cwd) {
    // The redirected streams live in cwd itself, so they must be gone again before a test looks at
    // what the program left in that folder.
    const fs::path inFile = cwd / ".stdin", outFile = cwd / ".stdout", errFile = cwd / ".stderr";
    grptest::writeFile(inFile, Bytes(input.begin(), input.end()));
    // Paths are quoted but args is pasted in raw, so the shell splits and unquotes it: an empty
    // string passes no argument, while two single quotes pass one empty argument.
    const std::string command = "cd " + quoted(cwd.string()) + " && " + quoted(program.string()) +
                                " " + args + " <" + quoted(inFile.string()) + " >" +
                                quoted(outFile.string()) + " 2>" + quoted(errFile.string());
    // The value is a wait status, not an exit code, hence the decoding with WIFEXITED and
    // WEXITSTATUS below.
    const int status = std::system(command.c_str());
    const Bytes out = grptest::readFile(outFile), err = grptest::readFile(errFile);
    fs::remove(inFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
}

// A copy of the program in its own folder.
struct Installed {
    Installed() : program(folder.path() / "grp2bmp") { fs::copy_file(GRP2BMP_EXE, program); }
    // The extension is compared exactly, in upper case. A set makes the result independent of the
    // order in which the directory is listed.
    std::set<std::string> bmpFiles() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(folder.path())) {
            if (item.path().extension() == ".BMP") names.insert(item.path().filename().string());
        }
        return names;
    }
    // Must stay declared before program: members are initialised in declaration order, and
    // program's path is built from this folder.
    TempDir folder;
    fs::path program;
};

// Two entries with the same 2 by 1 image. One name carries an extension, which the program
// replaces: ONE.X comes out as ONE.BMP.
Bytes smallArchive() {
    grptest::Image image{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    return grptest::buildArchive({{"ONE.X", image.build()}, {"TWO", image.build()}});
}

TEST(Program, PathOnStandardInputWritesNextToTheProgram) {
    Installed installed;
    TempDir data, cwd;
    grptest::writeFile(data.path() / "GRAPH.GRP", smallArchive());
    // The path typed ends in .DAT while only GRAPH.GRP exists, so the run succeeds only if the
    // extension is replaced.
    const auto result =
        run(installed.program, "", (data.path() / "GRAPH.DAT").string() + "\n", cwd.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // For two entries the counter shows 1, then 0, each ended by a carriage return so that the
    // next text overwrites it on a terminal.
    EXPECT_EQ(result.out, "   1\r   0\rcompleted!\n");
    EXPECT_EQ(result.err, "");  // not a terminal: no prompt
    EXPECT_EQ(installed.bmpFiles(), (std::set<std::string>{"ONE.BMP", "TWO.BMP"}));
    // The file and info headers take 14 + 40 bytes and the 256 palette entries 1024, which makes
    // 1078; the row of 2 pixels is padded to 4 bytes.
    EXPECT_EQ(fs::file_size(installed.folder.path() / "ONE.BMP"), 1078u + 4u);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Program, StartedThroughARelativePathStillWritesNextToItself) {
    Installed installed;
    TempDir data;
    grptest::writeFile(data.path() / "GRAPH.GRP", smallArchive());
    // Here cwd is the program's own folder, so the relative path resolves after the cd.
    const auto result =
        run("./grp2bmp", "", (data.path() / "GRAPH.GRP").string() + "\n", installed.folder.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(installed.bmpFiles().size(), 2u);
}

TEST(Program, CancelAndOpenErrors) {
    Installed installed;
    TempDir cwd;
    struct Case {
        const char* name;
        std::string args, input;
        int exitCode;
        std::string out;
        bool errEmpty;
    };
    // Cancelling is silent, and a failed open is reported on standard output with the name
    // actually tried, after the extension was replaced. Only the overlong path, one character
    // above the limit, writes to standard error.
    const Case cases[] = {
        {"end of input cancels", "", "", 1, "", true},
        {"an empty line cancels", "", "\n", 1, "", true},
        {"a path longer than 255 characters", "", std::string(256, 'a') + "\n", 1, "", false},
        {"a missing archive", "", "/nonexistent/PICS.DAT\n", 1,
         "file open error![/nonexistent/PICS.GRP]\n", true},
        {"a drive letter names X:\\GRAPH.GRP", "X", "", 1, "file open error![X:\\GRAPH.GRP]\n",
         true},
        {"an empty first argument opens .GRP", "''", "", 1, "file open error![.GRP]\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(installed.program, c.args, c.input, cwd.path());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.empty(), c.errEmpty) << result.err;
        if (!c.errEmpty) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        }
    }
    EXPECT_TRUE(installed.bmpFiles().empty());
}

TEST(Program, DriveLetterOpensGraphGrpOfThatDrive) {
    // Outside Windows a drive path is a plain file name in the current folder.
    Installed installed;
    TempDir cwd;
    grptest::writeFile(cwd.path() / "Q:\\GRAPH.GRP", smallArchive());
    // The unquoted backslash is eaten by the shell, so the program receives Q:ignored and extra;
    // still the archive opened is the one named after the drive letter.
    const auto result = run(installed.program, "Q:\\ignored extra", "", cwd.path());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(installed.bmpFiles().size(), 2u);
}

TEST(Program, AnUnwritableOutputFolderEndsWithExitCode1) {
    Installed installed;
    TempDir data, cwd;
    grptest::writeFile(data.path() / "GRAPH.GRP", smallArchive());
    // A folder named like the first file stands in the way of creating it.
    fs::create_directory(installed.folder.path() / "ONE.BMP");
    const auto result =
        run(installed.program, "", (data.path() / "GRAPH.GRP").string() + "\n", cwd.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "   1\rfile create errror.[" +
                              (installed.folder.path() / "ONE.BMP").string() + "]\n");
    // The first failed create ends the run: the counter never reaches 0 and the second entry is
    // not written.
    EXPECT_FALSE(fs::exists(installed.folder.path() / "TWO.BMP"));
}

TEST(Program, DamagedEntriesWarnOnStandardErrorAndTheRunCompletes) {
    Installed installed;
    TempDir data, cwd;
    Bytes archive = smallArchive();
    archive[grptest::entryOffset(0) + 8] = 0xFF;  // ONE's record offset past the file
    archive[grptest::entryOffset(0) + 11] = 0x7F;
    grptest::writeFile(data.path() / "GRAPH.GRP", archive);
    const auto result =
        run(installed.program, "", (data.path() / "GRAPH.GRP").string() + "\n", cwd.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "   1\r   0\rcompleted!\n");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.err.rfind("warning: ONE: ", 0), 0u) << result.err;
    EXPECT_EQ(installed.bmpFiles(), std::set<std::string>{"TWO.BMP"});
}

}  // namespace
