// Runs of the real program, copied into a folder of its own so that its BMP
// files land next to it (or, started through PATH, in the current folder):
// one table of command lines (how it is started, arguments and standard
// input) with their exit codes, what they print and the files they write,
// names with controls among them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lz/lz_encoder.h"
#include "support/archive_builder.h"
#include "support/control_names.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bytes;
using grptest::TempDir;

using grptest::quoted;

// True only when the shell ended by itself with status 0; one killed by a signal or not started at
// all gives false.
bool succeeds(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The search goes on behind the text just put in, so `to` may contain `from` without being
// replaced again. `from` must not be empty: the empty string is found at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The folders of one run: a copy of the program in a folder of its own, the
// "disc" with the archive, the current folder, the home folder, and one for
// the streams.
struct World {
    // Each World runs its own copy, since the program started by a path writes beside itself: the
    // pictures of one test cannot mix with those of another or land next to GRP2BMP_EXE.
    World() : program(programFolder.path() / "grp2bmp") { fs::copy_file(GRP2BMP_EXE, program); }

    // {prog}, {data}, {cwd} and {home} in a row's text made these folders.
    std::string expand(const std::string& text) const {
        std::string s = replaceAll(text, "{prog}", programFolder.path().string());
        s = replaceAll(s, "{data}", data.path().string());
        s = replaceAll(s, "{cwd}", cwd.path().string());
        return replaceAll(s, "{home}", home.path().string());
    }

    // The BMP files in a folder (next to the program unless told), with their
    // sizes.
    std::map<std::string, std::uintmax_t> bmpFiles(const fs::path& folder) const {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& item : fs::directory_iterator(folder)) {
            // The extension is compared with its case, folders are passed over and subfolders are
            // not searched.
            if (item.is_regular_file() && item.path().extension() == ".BMP") {
                files[item.path().filename().string()] = item.file_size();
            }
        }
        return files;
    }
    std::map<std::string, std::uintmax_t> bmpFiles() const {
        return bmpFiles(programFolder.path());
    }

    // io is apart from the others so that the files of the redirected streams do not turn up in
    // cwd, whose listing is compared before and after a run.
    TempDir programFolder, data, cwd, home, io;
    // Stays behind programFolder: members are initialised in the order of their declaration, and
    // this path is built from that folder's.
    fs::path program;
};

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// One finished run. Both texts are the raw bytes of the streams, carriage returns and controls
// kept, and exitCode is -1 when the shell did not end by itself.
struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs `command` in `cwd` with `input` on standard input, through the shell.
Result run(const World& world, const std::string& command, const std::string& input,
           const fs::path& cwd) {
    const fs::path in = world.io.path() / "stdin", out = world.io.path() / "stdout",
                   err = world.io.path() / "stderr";
    grptest::writeFile(in, Bytes(input.begin(), input.end()));
    // The redirections belong to the command behind `&&` and are opened after the cd, so the
    // stream paths have to be absolute. `command` is pasted in as it is: it may start with
    // NAME=VALUE words or a wrapper, and its callers quote the paths in it.
    const std::string line = "cd " + quoted(cwd.string()) + " && " + command + " <" +
                             quoted(in.string()) + " >" + quoted(out.string()) + " 2>" +
                             quoted(err.string());
    const int status = std::system(line.c_str());
    const Bytes outBytes = grptest::readFile(out), errBytes = grptest::readFile(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string(outBytes.begin(), outBytes.end()),
            std::string(errBytes.begin(), errBytes.end())};
}

// Two entries with the same picture, 2 pixels by 1. The rows expect ONE.BMP from ONE.X, so the
// extension in an entry's name is not kept.
Bytes smallArchive() {
    grptest::Image image{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    return grptest::buildArchive({{"ONE.X", image.build()}, {"TWO", image.build()}});
}

// Bytes 8 to 11 of an entry hold its record's offset, lowest byte first. Setting the outer two
// gives 0x7F0000FF = 2130706687, the number in the expected warning; this relies on the middle two
// being 0, as they are for a record that starts below 256.
Bytes damagedArchive() {
    Bytes archive = smallArchive();
    archive[grptest::entryOffset(0) + 8] = 0xFF;  // ONE's record offset past the file
    archive[grptest::entryOffset(0) + 11] = 0x7F;
    return archive;
}

// Writes `archive` at each of `paths` (relative to {data}, or with a folder
// placeholder), making their folders.
std::function<void(const World&)> archivesAt(std::vector<std::string> paths,
                                             Bytes archive = smallArchive()) {
    // The table of cases is built before the World of a row exists, so the writing is put off: the
    // function returned owns its paths and its archive and is called once the folders are there.
    return [paths = std::move(paths), archive = std::move(archive)](const World& world) {
        for (const std::string& path : paths) {
            // A path that starts with a brace names its folder itself, as "{cwd}/-PICS.GRP" does;
            // any other lies under the data folder.
            const fs::path at =
                path.starts_with('{') ? fs::path(world.expand(path)) : world.data.path() / path;
            fs::create_directories(at.parent_path());
            grptest::writeFile(at, archive);
        }
    };
}

// An entry of each name with controls (support/control_names.h), its record
// offset past the end of the file, then a sound entry.
Bytes damagedControlNames() {
    grptest::Image image{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    std::vector<grptest::Entry> entries;
    for (const grptest::ControlName& name : grptest::controlNames()) {
        entries.push_back({name.bytes, image.build()});
    }
    entries.push_back({"GOOD", image.build()});
    Bytes archive = grptest::buildArchive(entries);
    // Stops one short of the end, so the last entry, GOOD, keeps its offset and shows that the run
    // goes on after the damaged ones.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        for (const std::size_t at : {8, 9, 10, 11}) {
            // Writes all four bytes, since with records of 546 bytes the later offsets have more
            // than their lowest byte set. Each damaged entry gets 0x7F0000FF, so the warnings can
            // all name the same 2130706687.
            archive[grptest::entryOffset(i) + at] = at == 8 ? 0xFF : at == 11 ? 0x7F : 0;
        }
    }
    return archive;
}

// The path needs a placeholder of its own, as no folder is put in front of it here, unlike in
// archivesAt.
std::function<void(const World&)> folderAt(const std::string& path) {
    return [path](const World& world) { fs::create_directories(world.expand(path)); };
}

// Started as whoever runs the tests; as root, a folder is writable whatever
// its mode, so the run that needs an unwritable one is made as "nobody",
// where the system allows it.
std::string unprivileged(const World& world) {
    // Returns the words to put before the command, or nothing. Nothing has two meanings, no need
    // to drop rights or no way to, which the caller tells apart by asking geteuid again.
    if (geteuid() != 0) return "";
    const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // A trial run rather than a search for setpriv: it also fails when the other user cannot reach
    // or start the copied program, which would otherwise show up as a wrong exit code in the row.
    if (!succeeds(drop + quoted(world.program.string()) + " --version >/dev/null 2>&1")) return {};
    return drop;
}

// A marker, not text the program prints: a row with it in `out` is checked by expectUsage in place
// of an exact comparison.
constexpr const char* kUsage = "(the usage)";

// How the program is started, which tells where it writes.
enum class Start : std::uint8_t {
    ByAbsolutePath,  // {prog}/grp2bmp from {cwd}: next to the program, the folder named
    ByDotSlash,      // ./grp2bmp in its own folder: there, no folder named
    ByRelativePath,  // ../PROGRAM_FOLDER/grp2bmp from {cwd}: next to the program
    ThroughPath,     // grp2bmp from {cwd}, its folder on PATH: into {cwd}
    InItsFolder,     // {prog}/grp2bmp from {prog}: there, no folder named
};

// One row of the table. Rows name their fields, which C++ allows only in the order of declaration,
// and a field left out is empty or 0: a row without exitCode expects success, one without `files`
// expects no picture, and one without `err` expects nothing on standard error.
struct Case {
    // Only the pointer is kept, so the text must outlive the table.
    const char* name;
    std::function<void(const World&)> setup;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string out;  // kUsage: the usage text
    std::string err;
    std::map<std::string, std::uintmax_t> files;  // where the pictures go
    bool home = false;                            // HOME={home} for the program
    Start start = Start::ByAbsolutePath;
    bool unwritableFolder = false;  // where the pictures go
};

// The usage names the forms, where the pictures go and the way to send them
// elsewhere, and the exit codes.
void expectUsage(const std::string& text) {
    // Looks for the parts one by one, so that a failing run lists each missing part, and leaves
    // the wording between them free to change.
    for (const char* part :
         {"Usage: grp2bmp", "grp2bmp ARCHIVE", "grp2bmp DIR", "--version",
          "grptool extract ARCHIVE -o DIR", "./-NAME", "Exit status: 0", "2 a usage error"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    }
    EXPECT_TRUE(text.ends_with(".\n")) << text;
}

// Each row runs in a World of its own and is compared by exit code, both streams, and the names
// and sizes of the pictures. Expected texts hold placeholders that are expanded only when the row
// runs, because the folders differ from row to row.
TEST(Program, CommandLines) {
    // A BMP file with 256 colours has 14 + 40 bytes of headers and 256 * 4 of palette, 1078 in
    // all; the one row of 2 pixels is padded to 4 bytes.
    const std::map<std::string, std::uintmax_t> both{{"ONE.BMP", 1078 + 4}, {"TWO.BMP", 1078 + 4}};
    // The countdown gives the entries still to come in four columns, each number followed by a
    // carriage return so that the next one overwrites it: two entries give 1, then 0.
    const std::string done = "   1\r   0\rcompleted!\n";
    // Before the first picture, whenever they go elsewhere than the current
    // folder (terminal or not).
    const std::string named = "grp2bmp: writing the pictures into {prog}/\n";
    // Ends in mid-sentence: the row that uses it appends the archive's path in quotes and " -o
    // DIR".
    const std::string wayOut =
        "grp2bmp: copy grp2bmp into a folder you can write and run it there, or use: grptool "
        "extract ";
    std::vector<Case> cases = {
        // Where the pictures go: next to the program when it is started by a
        // path, into the current folder when by its name through PATH.
        {.name = "started by an absolute path from another folder: next to it, the folder named",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}"},
         .out = done,
         .err = named,
         .files = both},
        {.name = "started as ./grp2bmp in its folder: there, no folder named",
         .setup = archivesAt({"GRAPH.GRP"}),
         .input = "{data}/GRAPH.GRP\n",
         .out = done,
         .files = both,
         .start = Start::ByDotSlash},
        {.name = "started by a relative path from another folder: next to it",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}"},
         .out = done,
         .err = named,
         .files = both,
         .start = Start::ByRelativePath},
        {.name = "started by its absolute path in its folder: no folder named",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}"},
         .out = done,
         .files = both,
         .start = Start::InItsFolder},
        {.name = "started through PATH: into the current folder, no folder named",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}"},
         .out = done,
         .files = both,
         .start = Start::ThroughPath},
        {.name = "through PATH in a folder it may not write: the reason and the way out",
         .setup = archivesAt({"my disc/GRAPH.GRP"}),
         .args = {"{data}/my disc"},
         .exitCode = 1,
         .out = "   1\rfile create errror.[ONE.BMP]\n",
         .err = "error: ONE.BMP: cannot create (Permission denied)\n"
                "grp2bmp: run grp2bmp in a folder you can write, or use: grptool extract "
                "'{data}/my disc/GRAPH.GRP' -o DIR\n",
         .start = Start::ThroughPath,
         .unwritableFolder = true},

        // The prompt (no terminal here: no prompt text).
        {.name = "a path on standard input, its extension made .GRP",
         .setup = archivesAt({"GRAPH.GRP"}),
         .input = "{data}/GRAPH.DAT\n",
         .out = done,
         .err = named,
         .files = both},
        {.name = "end of input cancels", .exitCode = 1},
        {.name = "an empty line cancels", .input = "\n", .exitCode = 1},
        {.name = "a line of spaces cancels", .input = "  \t \n", .exitCode = 1},
        {.name = "a path longer than 255 characters",
         .input = std::string(256, 'a') + "\n",
         .exitCode = 1,
         .err = "error: the path is longer than 255 characters\n"},
        {.name = "a missing archive typed at the prompt",
         .input = "/nonexistent/PICS.DAT\n",
         .exitCode = 1,
         .out = "file open error![/nonexistent/PICS.GRP]\n",
         .err = "error: /nonexistent/PICS.GRP: cannot open (No such file or directory)\n"},
        {.name = "a folder typed in quotes and spaces, its archive in lower case",
         .setup = archivesAt({"my disc/graph.grp"}),
         .input = "  '{data}/my disc'  \n",
         .out = done,
         .err = named,
         .files = both},
        {.name = "a file typed in double quotes, found in lower case",
         .setup = archivesAt({"my disc/graph.grp"}),
         .input = "\"{data}/my disc/GRAPH.DAT\"\r\n",
         .out = done,
         .err = named,
         .files = both},
        {.name = "a path as a shell's completion writes it, a space escaped",
         .setup = archivesAt({"my disc/GRAPH.GRP"}),
         .input = "{data}/my\\ disc/GRAPH.GRP\n",
         .out = done,
         .err = named,
         .files = both},
        {.name = "a file URI as a file manager copies it, %XX decoded",
         .setup = archivesAt({"my disc/GRAPH.GRP"}),
         .input = "file://{data}/my%20disc/GRAPH%2eDAT\n",
         .out = done,
         .err = named,
         .files = both},
        {.name = "a file URI whose %00 would cut the path short",
         .setup = archivesAt({"GRAPH.GRP"}),
         .input = "file://{data}/GRAPH.GRP%00.png\n",
         .exitCode = 1,
         .err = "error: the path holds a NUL character, which no file name holds\n"},
        {.name = "a file URI of another computer",
         .input = "file://server/GRAPH.GRP\n",
         .exitCode = 1,
         .err = "error: the file URI names a file of another computer (server); only "
                "file:///PATH and file://localhost/PATH are files here\n"},
        {.name = "~/ is the home folder",
         .setup = archivesAt({"{home}/disc/GRAPH.GRP"}),
         .input = "~/disc/GRAPH.GRP\n",
         .out = done,
         .err = named,
         .files = both,
         .home = true},
        {.name = "a lone ~ is the home folder, which holds the archive",
         .setup = archivesAt({"{home}/GRAPH.GRP"}),
         .input = "~\n",
         .out = done,
         .err = named,
         .files = both,
         .home = true},

        // An argument: a folder or the archive's path.
        {.name = "a folder is the root of a disc",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}"},
         .out = done,
         .err = named,
         .files = both},
        {.name = "a disc with lower-case names: graph.grp",
         .setup = archivesAt({"graph.grp"}),
         .args = {"{data}/"},
         .out = done,
         .err = named,
         .files = both},
        {.name = "graph.grp and Graph.grp: which one is not guessed",
         .setup = archivesAt({"graph.grp", "Graph.grp"}),
         .args = {"{data}"},
         .exitCode = 1,
         .err = "error: {data}/GRAPH.GRP: several files match it ignoring case: {data}/Graph.grp, "
                "{data}/graph.grp (give one as it is spelled)\n"},
        {.name = "X/PICS.DAT opens X/PICS.GRP",
         .setup = archivesAt({"PICS.GRP"}),
         .args = {"{data}/PICS.DAT"},
         .out = done,
         .err = named,
         .files = both},
        {.name = "a file whose name is not made .GRP: the fixed lines, then a hint",
         .setup = archivesAt({"title.png"}),
         .args = {"{data}/title.png"},
         .exitCode = 1,
         .out = "file open error![{data}/title.GRP]\n",
         .err = "error: {data}/title.GRP: cannot open (No such file or directory)\n"
                "grp2bmp: {data}/title.png is there, but grp2bmp opens the name with its "
                "extension made .GRP; rename it to title.GRP, or use: grptool extract "
                "{data}/title.png -o DIR\n"},
        {.name = "a missing file",
         .args = {"{data}/NONE.DAT"},
         .exitCode = 1,
         .out = "file open error![{data}/NONE.GRP]\n",
         .err = "error: {data}/NONE.GRP: cannot open (No such file or directory)\n"},
        {.name = "a folder without the archive",
         .args = {"{data}"},
         .exitCode = 1,
         .out = "file open error![{data}/GRAPH.GRP]\n",
         .err = "error: {data}/GRAPH.GRP: cannot open (No such file or directory)\n"},
        {.name = "a folder where the archive should be",
         .setup = folderAt("{data}/graph.grp"),
         .args = {"{data}/GRAPH"},
         .exitCode = 1,
         .out = "file open error![{data}/graph.grp]\n",
         .err = "error: {data}/graph.grp: cannot open (not a regular file)\n"},
        {.name = "no drive letter here: Q is a file name",
         .args = {"Q"},
         .exitCode = 1,
         .out = "file open error![Q.GRP]\n",
         .err = "error: Q.GRP: cannot open (No such file or directory)\n"},
        {.name = "an empty argument opens .GRP",
         .args = {""},
         .exitCode = 1,
         .out = "file open error![.GRP]\n",
         .err = "error: .GRP: cannot open (No such file or directory)\n"},
        {.name = "a name beginning with '-' given as ./-NAME",
         .setup = archivesAt({"{cwd}/-PICS.GRP"}),
         .args = {"./-PICS.DAT"},
         .out = done,
         .err = named,
         .files = both},
        {.name = "a name beginning with '-' after --",
         .setup = archivesAt({"{cwd}/-PICS.GRP"}),
         .args = {"--", "-PICS"},
         .out = done,
         .err = named,
         .files = both},

        // Options and usage errors: nothing is opened or written.
        {.name = "--help", .args = {"--help"}, .out = kUsage},
        {.name = "-h", .args = {"-h"}, .out = kUsage},
        {.name = "--help behind an archive",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"{data}", "--help"},
         .out = kUsage},
        {.name = "--version", .args = {"--version"}, .out = "grp2bmp " GRP2BMP_VERSION "\n"},
        {.name = "an unknown option",
         .args = {"-x"},
         .exitCode = 2,
         .err = "error: unknown option '-x' (try grp2bmp --help)\n"},
        {.name = "an unknown long option before an archive",
         .setup = archivesAt({"GRAPH.GRP"}),
         .args = {"--png", "{data}"},
         .exitCode = 2,
         .err = "error: unknown option '--png' (try grp2bmp --help)\n"},
        {.name = "a lone -",
         .args = {"-"},
         .exitCode = 2,
         .err = "error: unknown option '-' (try grp2bmp --help)\n"},
        {.name = "two archives",
         .args = {"A.GRP", "B.GRP"},
         .exitCode = 2,
         .err = "error: too many arguments: 'B.GRP' (try grp2bmp --help)\n"},

        // The run itself.
        {.name = "a damaged entry is a warning and the run completes",
         .setup = archivesAt({"GRAPH.GRP"}, damagedArchive()),
         .args = {"{data}"},
         .out = done,
         .err = named +
                "warning: ONE: the record at offset 2130706687 (546 bytes) reaches past the end of "
                "the archive\n",
         .files = {{"TWO.BMP", 1078 + 4}}},
        {.name = "a folder in the way of a BMP file: a warning, and the run goes on",
         .setup =
             [](const World& world) {
                 // archivesAt only returns a function, hence the second pair of parentheses, which
                 // runs it on this World.
                 archivesAt({"GRAPH.GRP"})(world);
                 // Takes the name of the first picture before the run. bmpFiles passes over
                 // folders, so the row lists TWO.BMP alone.
                 fs::create_directory(world.programFolder.path() / "ONE.BMP");
             },
         .args = {"{data}"},
         .out = done,
         .err = named + "warning: ONE: {prog}/ONE.BMP: is a folder, not a file (left as it is)\n",
         .files = {{"TWO.BMP", 1078 + 4}}},
        {.name = "a program folder it may not write: the reason and the way out",
         .setup = archivesAt({"my disc/GRAPH.GRP"}),
         .input = "{data}/my disc/GRAPH.GRP\n",
         .exitCode = 1,
         .out = "   1\rfile create errror.[{prog}/ONE.BMP]\n",
         .err = named + "error: {prog}/ONE.BMP: cannot create (Permission denied)\n" + wayOut +
                "'{data}/my disc/GRAPH.GRP' -o DIR\n",
         .unwritableFolder = true},
    };
    // The row of 256 characters goes just beyond the limit; this one has 1048576. They come from
    // the file on standard input, so the command line stays short and the program may stop reading
    // early without breaking a pipe.
    cases.push_back({.name = "a line of a mebibyte, refused once the limit is read",
                     .input = std::string(std::size_t{1} << 20, 'a') + "\n",
                     .exitCode = 1,
                     .err = "error: the path is longer than 255 characters\n"});
    // Names with controls in every message that shows them: the archive's
    // path in the fixed line and the error (given as the argument, or at
    // the prompt), and the warnings about damaged entries.
    std::string warnings;
    // Walks the names in the order in which damagedControlNames makes its entries, so that
    // `warnings` comes out in the order of the archive.
    for (const grptest::ControlName& name : grptest::controlNames()) {
        const std::string path = "{data}/" + name.shown + ".GRP";
        // Neither this row nor the next sets up a file: the failed open is what brings the name
        // into both the fixed line and the error. The program is given `bytes`, and the messages
        // are expected to hold `shown`.
        cases.push_back({.name = name.kind,
                         .args = {"{data}/" + name.bytes},
                         .exitCode = 1,
                         .out = "file open error![" + path + "]\n",
                         .err = "error: " + path + ": cannot open (No such file or directory)\n"});
        cases.push_back({.name = name.kind,
                         .input = "{data}/" + name.bytes + "\n",
                         .exitCode = 1,
                         .out = "file open error![" + path + "]\n",
                         .err = "error: " + path + ": cannot open (No such file or directory)\n"});
        warnings += "warning: " + name.shown +
                    ": the record at offset 2130706687 (546 bytes) reaches past the end of the "
                    "archive\n";
    }
    // The countdown is written out for five entries, the control names and GOOD. It starts at 4,
    // so it holds only while controlNames gives four names; another name needs another number
    // here.
    cases.push_back({.name = "damaged entries of names with controls",
                     .setup = archivesAt({"GRAPH.GRP"}, damagedControlNames()),
                     .args = {"{data}"},
                     .out = "   4\r   3\r   2\r   1\r   0\rcompleted!\n",
                     .err = named + warnings,
                     .files = {{"GOOD.BMP", 1078 + 4}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each row, so that nothing left by an earlier row can make a later one
        // pass or fail.
        World world;
        if (c.setup) c.setup(world);
        const fs::path program = world.programFolder.path();
        const bool inItsFolder = c.start == Start::ByDotSlash || c.start == Start::InItsFolder;
        const fs::path cwd = inItsFolder ? program : world.cwd.path();
        // Where the pictures are expected, and also the folder made unwritable in the rows that
        // ask for it.
        const fs::path pictures = c.start == Start::ThroughPath ? world.cwd.path() : program;
        // Stands in front of the whole command, so the shell hands HOME on to setpriv or env, and
        // through them to the program. Without it the program sees the HOME of whoever runs the
        // tests.
        std::string command = c.home ? "HOME=" + quoted(world.home.path().string()) + " " : "";
        if (c.unwritableFolder) {
            const std::string drop = unprivileged(world);
            // For an ordinary user an empty `drop` is fine, since the mode alone stops the write.
            // For root it means that the row cannot be tried; only this row is passed over, not
            // the rest of the table.
            if (geteuid() == 0 && drop.empty()) {
                std::cout << "skipped: " << c.name << " (root writes any folder)\n";
                continue;
            }
            command += drop;
            // 0555 lets the folder be listed and entered but nothing be created in it. It has to
            // stay open to entering, as in some rows the program itself is started from there.
            fs::permissions(pictures, fs::perms(0555));
        }
        switch (c.start) {
            case Start::ByAbsolutePath:
            case Start::InItsFolder: command += quoted(world.program.string()); break;
            case Start::ByDotSlash: command += "./grp2bmp"; break;
            case Start::ByRelativePath:
                // Relative to the folder the shell changes into, not to the test's own current
                // folder; with the two temporary folders side by side it reads ../FOLDER/grp2bmp.
                command += quoted(fs::relative(world.program, cwd).string());
                break;
            case Start::ThroughPath:
                // Puts the program's folder first on PATH, so this copy is found before an
                // installed one. It takes `env` because the words may follow setpriv, behind which
                // a bare PATH=... would be taken for the name of a program.
                command +=
                    "env PATH=" + quoted(program.string() + ":" + std::getenv("PATH")) + " grp2bmp";
                break;
        }
        for (const std::string& arg : c.args) {
            command += ' ';
            // Expanded first and quoted after, so that a path with spaces stays one argument and
            // the empty argument of one row still reaches the program.
            command += quoted(world.expand(arg));
        }
        // Taken after the setup, because some rows put their archive into {cwd} themselves; only
        // what the run adds should count.
        const std::set<std::string> before = namesIn(world.cwd.path());

        const Result result = run(world, command, world.expand(c.input), cwd);
        // Given back before the first check, and in every row that runs, restricted or not: an
        // ordinary user cannot delete files from a folder without the write right, so cleaning up
        // would fail.
        fs::permissions(pictures, fs::perms(0755));

        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        if (c.out == kUsage) {
            expectUsage(result.out);
        } else {
            EXPECT_EQ(result.out, world.expand(c.out));
        }
        EXPECT_EQ(result.err, world.expand(c.err));
        // Compares whole maps, so a picture too many fails as well as a missing one or a wrong
        // size.
        EXPECT_EQ(world.bmpFiles(pictures), c.files);
        // Left out where world.cwd receives the pictures or has no part in the run. The whole
        // listing is compared, so a stray file of any name is noticed.
        if (pictures != world.cwd.path() && !inItsFolder) {
            EXPECT_EQ(namesIn(world.cwd.path()), before) << "nothing lands in the current folder";
        }
        if (pictures != program) {
            EXPECT_TRUE(world.bmpFiles().empty()) << "nothing lands next to the program";
        }
    }
}

// On a terminal too (`script` gives it one) the program says first where the
// pictures go, as on the pipes of the rows above.
TEST(Program, OnATerminalTheOutputFolderIsNamedFirst) {
    if (!succeeds("command -v script >/dev/null 2>&1")) GTEST_SKIP() << "no script(1)";
    World world;
    archivesAt({"GRAPH.GRP"})(world);
    // `script -c` hands its text to a shell again, so the two paths are quoted once for that shell
    // and the whole once more for the outer one. -e passes on the program's exit code, and
    // /dev/null takes the transcript.
    const Result result =
        run(world,
            "script -qec " +
                quoted(quoted(world.program.string()) + " " + quoted(world.data.path().string())) +
                " /dev/null",
            "", world.cwd.path());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // A terminal turns each line feed into CR LF, hence "\r\n" where the rows above have "\n".
    // Both streams of the program go to the one terminal, so its message is looked for in `out`,
    // not `err`.
    const std::string line =
        "grp2bmp: writing the pictures into " + world.programFolder.prefix() + "\r\n";
    EXPECT_EQ(result.out.find(line), 0u) << result.out;
    EXPECT_NE(result.out.find("completed!"), std::string::npos) << result.out;
    EXPECT_EQ(world.bmpFiles().size(), 2u);
}

// LZ images with matches at many distances, paletted and 15-bit, and DCT
// images from random streams (some of which run out, with a warning).
Bytes variedArchive() {
    // The fixed seed gives the same archive on each call, so the tests can compare runs over
    // archives built separately.
    std::mt19937 random(11);
    std::vector<grptest::Entry> entries;
    for (const std::uint8_t format : {1, 2}) {
        constexpr std::uint16_t kWidth = 120, kHeight = 90;
        Bytes pixels(std::size_t{kWidth} * kHeight * (format == 2 ? 2 : 1));
        // No step in the loop head: the inner loop moves `i` on, by at least one byte since
        // `length` is 1 or more.
        for (std::size_t i = 0; i < pixels.size();) {
            // Reaches up to i + 1, one farther than there is data, but at most 3000. At i = 0 the
            // distance is therefore 1, and the test below finds nothing to copy and takes a random
            // byte.
            const std::size_t distance = 1 + random() % std::min<std::size_t>(i + 1, 3000);
            const std::size_t length = 1 + random() % 300;
            for (std::size_t k = 0; k < length && i < pixels.size(); ++k, ++i) {
                // `i < distance` keeps the index i - distance from wrapping below 0. Of the other
                // bytes about one in sixteen is random too, which breaks the copies up into
                // matches of many lengths.
                pixels[i] = i < distance || random() % 16 == 0 ? static_cast<std::uint8_t>(random())
                                                               : pixels[i - distance];
            }
        }
        grptest::Image image{.width = kWidth,
                             .height = kHeight,
                             .pixelFormat = format,
                             .compression = 2,
                             .palette = grptest::paletteFor(format)};
        image.tiles.push_back(
            grptest::Tile{.width = kWidth, .height = kHeight, .data = grp::encodeLz(pixels)});
        entries.push_back({"LZ" + std::to_string(format), image.build()});
    }
    for (int n = 0; n < 4; ++n) {
        // From 408 to 6407 bytes, while the picture stays 100 by 70, so a short stream may run out
        // before the picture is complete.
        Bytes data(8 + 400 + random() % 6000);
        // The AND of two random numbers leaves each bit set about one time in four, so zeros
        // prevail.
        for (auto& b : data) b = static_cast<std::uint8_t>(random() & random());
        data[4] = static_cast<std::uint8_t>(random() % 32);
        data[6] = 3;
        grptest::Image image{.width = 100, .height = 70, .pixelFormat = 2, .compression = 1};
        image.tiles.push_back(grptest::Tile{.width = 100, .height = 70, .data = data});
        entries.push_back({"DCT" + std::to_string(n), image.build()});
    }
    return grptest::buildArchive(entries);
}

// What two runs are compared by. The pictures are kept with their bytes, not just their sizes, and
// outlive the World they were read from.
struct ProgramRun {
    int exitCode = 0;
    std::string out;
    std::string err;  // the data folder written {data}, the program's {prog}
    std::map<std::string, Bytes> files;
};

// grp2bmp over `archive` with `environment` ("NAME=VALUE " words) set.
ProgramRun runWith(const Bytes& archive, const std::string& environment) {
    World world;
    grptest::writeFile(world.data.path() / "GRAPH.GRP", archive);
    // `environment` is pasted straight in front of the program's path, so unless empty it has to
    // end in a space, as "GRP2BMP_SIMD=off " does.
    const std::string command = environment + quoted(world.program.string()) + " " +
                                quoted((world.data.path() / "GRAPH.GRP").string());
    const Result result = run(world, command, "", world.cwd.path());
    // Each run has its own temporary folders; putting the placeholders back makes the messages of
    // two runs comparable.
    ProgramRun outcome{result.exitCode,
                       result.out,
                       replaceAll(replaceAll(result.err, world.data.path().string(), "{data}"),
                                  world.programFolder.path().string(), "{prog}"),
                       {}};
    for (const auto& [name, size] : world.bmpFiles()) {
        outcome.files[name] = grptest::readFile(world.programFolder.path() / name);
    }
    return outcome;
}

// Equal counts and every name of `reference` found in `run` together mean the same set of names.
// The bytes are compared inside EXPECT_TRUE so that a difference is reported by name and not by
// printing two whole files. ASSERT leaves only this function, not the test that called it.
void expectSameFiles(const ProgramRun& run, const ProgramRun& reference, const std::string& how) {
    EXPECT_EQ(run.files.size(), reference.files.size()) << how;
    for (const auto& [name, bytes] : reference.files) {
        ASSERT_TRUE(run.files.contains(name)) << name << " " << how;
        EXPECT_TRUE(run.files.at(name) == bytes) << name << " differs " << how;
    }
}

// The fast paths and the scalar ones (GRP2BMP_SIMD=off) give the same files,
// byte for byte, and the same messages.
TEST(Program, ScalarPathsWriteTheSameFiles) {
    const Bytes archive = variedArchive();
    const ProgramRun fast = runWith(archive, "");
    const ProgramRun scalar = runWith(archive, "GRP2BMP_SIMD=off ");
    EXPECT_EQ(fast.exitCode, 0) << fast.err;
    // Two LZ and four DCT pictures: an image whose stream runs out is written too. The count also
    // keeps the comparison below from passing on two runs that wrote nothing.
    EXPECT_EQ(fast.files.size(), 6u);
    EXPECT_EQ(scalar.err, fast.err);
    expectSameFiles(scalar, fast, "with GRP2BMP_SIMD=off");
}

// Any GRP2BMP_THREADS gives the files and messages of the default; a value
// that is no count is warned about and the default used.
TEST(Program, ThreadCountsWriteTheSameFiles) {
    const Bytes archive = variedArchive();
    const ProgramRun reference = runWith(archive, "");
    for (const std::string threads : {"1", "2", "4", "lots", "0"}) {
        SCOPED_TRACE("GRP2BMP_THREADS=" + threads);
        const ProgramRun run = runWith(archive, "GRP2BMP_THREADS=" + threads + " ");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, reference.out);
        const bool count = threads != "lots" && threads != "0";
        // The warning about the value comes before everything else on standard error, even the
        // line that names the folder; the rest has to equal the messages of the default run.
        EXPECT_EQ(run.err, (count ? ""
                                  : "warning: GRP2BMP_THREADS=" + threads +
                                        ": not a number of threads from 1 to 64; "
                                        "using every core\n") +
                               reference.err);
        expectSameFiles(run, reference, "with GRP2BMP_THREADS=" + threads);
    }
}

// Sixteen entries, every third with a stream that stops (a warning).
Bytes warningArchive() {
    std::vector<grptest::Entry> entries;
    for (std::uint8_t n = 0; n < 16; ++n) {
        Bytes record = grptest::wholeImage(1, 2, 24, 10, static_cast<std::uint8_t>(13 * n)).build();
        // Entries 1, 4, 7, 10 and 13 lose the last six bytes of their record, five in all; the
        // test below counts on that number.
        if (n % 3 == 1) record.resize(record.size() - 6);
        std::string name = "W";  // appended: GCC 12 at -O3 warns falsely of "W" + a string
        name += std::to_string(n);
        entries.push_back({name, record});
    }
    return grptest::buildArchive(entries);
}

// Both streams into one file (2>&1): on 4 threads the countdown, the
// warnings and "completed!" are interleaved as on 1 thread, byte for byte.
TEST(Program, ThreadCountsGiveTheSameStreamsInOneFile) {
    const Bytes archive = warningArchive();
    // Does not use run(), which sends the two streams to two files: here `2>&1` behind the `>`
    // makes both share one open file and its position, so the bytes lie in the order they were
    // written.
    const auto bothStreams = [&](const std::string& threads) {
        World world;
        grptest::writeFile(world.data.path() / "GRAPH.GRP", archive);
        const fs::path both = world.io.path() / "both";
        const std::string command = "GRP2BMP_THREADS=" + threads + " " +
                                    quoted(world.program.string()) + " " +
                                    quoted((world.data.path() / "GRAPH.GRP").string()) +
                                    " </dev/null >" + quoted(both.string()) + " 2>&1";
        EXPECT_TRUE(succeeds(command)) << threads << " threads";
        const Bytes bytes = grptest::readFile(both);
        return replaceAll(std::string(bytes.begin(), bytes.end()),
                          world.programFolder.path().string(), "{prog}");
    };
    const std::string one = bothStreams("1");
    // Seven line feeds: one behind the folder, five behind the warnings, one behind "completed!".
    // The countdown adds none, as it uses carriage returns.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 7) << one;  // the folder, 5 warnings
    EXPECT_TRUE(one.ends_with("   0\rcompleted!\n")) << one;
    // The output of 1 thread has been checked by itself above, so two outputs that are alike but
    // incomplete do not pass.
    EXPECT_EQ(bothStreams("4"), one);
}

}  // namespace
