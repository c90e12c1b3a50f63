// Runs of the real programs against what may already stand in their way: one
// table of file-system cases (links, a hard link, a named pipe, a folder, a
// read-only file, a name too long for the file system, archives that are no
// regular file, entry names with controls in each message that names them),
// each checked for the messages, every entry left in the output folder, and
// a folder outside that nothing may touch; then a run killed while it
// writes, and the run after it; a run in another PID namespace beside a live
// one; and runs of pack that meet another writer of their archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bmp/output_file.h"
#include "platform/file_access.h"
#include "support/archive_builder.h"
#include "support/control_names.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bytes;
using grptest::TempDir;

using grptest::quoted;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

constexpr const char* kMark = ".grp2bmp-tmp-";

// What a folder holds, name by name: "picture" for a file of more than 16
// bytes (every one the programs write), the text of a smaller one in
// quotes, "link -> TARGET", "folder", "pipe". A temporary's process and
// counter are shown as "*".
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (name == "grp2bmp") continue;
        if (const auto at = name.find(kMark); at != std::string::npos) {
            name = name.substr(0, at + std::string(kMark).size()) + "*";
        }
        const fs::file_status status = item.symlink_status();
        std::string what;
        if (fs::is_symlink(status)) {
            what = "link -> " + fs::read_symlink(item.path()).filename().string();
        } else if (fs::is_directory(status)) {
            what = "folder";
        } else if (fs::is_fifo(status)) {
            what = "pipe";
        } else if (fs::file_size(item.path()) > 16) {
            what = "picture";
        } else {
            const Bytes bytes = grptest::readFile(item.path());
            what = "'" + std::string(bytes.begin(), bytes.end()) + "'";
        }
        found[name] = what;
    }
    return found;
}

// The folders of one run: the program with its output folder, the archive's
// folder, a folder outside both, and one for the streams.
struct World {
    World() : program(folder.path() / "grp2bmp") {
        fs::copy_file(GRP2BMP_EXE, program);
        grptest::writeFile(outside.path() / "target", {'o', 'u', 't', 's', 'i', 'd', 'e'});
    }
    // {dir}, {data} and {outside} in a text made these folders.
    std::string expand(const std::string& text) const {
        std::string s = replaceAll(text, "{dir}", folder.path().string());
        s = replaceAll(s, "{data}", data.path().string());
        return replaceAll(s, "{outside}", outside.path().string());
    }
    fs::path at(const std::string& name) const { return folder.path() / name; }

    TempDir folder, data, outside, io;
    fs::path program;
};

struct Result {
    int exitCode;  // 128 + the signal for a program that a signal ended
    std::string out, err;
};

Result run(const World& world, const std::string& command) {
    const fs::path out = world.io.path() / "stdout", err = world.io.path() / "stderr";
    const std::string line = "cd " + quoted(world.io.path().string()) + " && { " + command +
                             "; } </dev/null >" + quoted(out.string()) + " 2>" +
                             quoted(err.string());
    const int status = std::system(line.c_str());
    const Bytes outBytes = grptest::readFile(out), errBytes = grptest::readFile(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            std::string(outBytes.begin(), outBytes.end()),
            std::string(errBytes.begin(), errBytes.end())};
}

grptest::Image twoPixels() {
    grptest::Image image{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    return image;
}

Bytes archiveOf(const std::vector<std::string>& names) {
    std::vector<grptest::Entry> entries;
    for (const std::string& name : names) entries.push_back({name, twoPixels().build()});
    return grptest::buildArchive(entries);
}

enum class Tool : std::uint8_t { Grp2bmp, GrptoolBmp, GrptoolPng };

// The command line of `tool` over the archive in {data} into {dir}, inside
// `timeout`, so that a run that waits on a pipe fails instead of hanging.
std::string commandOf(const World& world, Tool tool) {
    const std::string archive = quoted(world.data.path().string());
    const std::string archiveFile = quoted((world.data.path() / "GRAPH.GRP").string());
    const std::string folder = quoted(world.folder.path().string());
    switch (tool) {
        // Started in its folder, as the drop-in program is: it writes there
        // and names no folder.
        case Tool::Grp2bmp: return "env -C " + folder + " timeout 10 ./grp2bmp " + archive;
        case Tool::GrptoolBmp:
            return "timeout 10 " + quoted(GRPTOOL_EXE) + " extract " + archiveFile + " -o " +
                   folder;
        case Tool::GrptoolPng:
            return "timeout 10 " + quoted(GRPTOOL_EXE) + " extract " + archiveFile + " -o " +
                   folder + " --png";
    }
    return {};
}

// As root, any file may be written whatever its mode: the run that needs a
// read-only one is made as "nobody", where the system allows it.
std::string unprivileged(const World& world) {
    const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string probe = drop + quoted(world.program.string()) + " --version >/dev/null 2>&1";
    if (geteuid() != 0) return "";
    return std::system(probe.c_str()) == 0 ? drop : "";
}

void makePipe(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

const std::string kOld = "'old'";
const std::string kDone = "   1\r   0\rcompleted!\n";
const std::string kWayOut =
    "grp2bmp: copy grp2bmp into a folder you can write and run it there, or use: grptool "
    "extract {data}/GRAPH.GRP -o DIR\n";

struct Case {
    const char* name;
    std::function<void(const World&)> setup;  // after the archive {data}/GRAPH.GRP is written
    Tool tool = Tool::Grp2bmp;
    std::vector<std::string> entries = {"ONE", "TWO"};
    int exitCode = 0;
    std::string out = kDone;
    std::string err;
    std::map<std::string, std::string> files;  // the output folder afterwards
    bool asNobody = false;
    // The program's command line made another: the command of `tool` given.
    std::function<std::string(const World&, const std::string&)> around;
};

// The rows of entry names with controls (support/control_names.h): each
// message that names their files, in both programs, shows the controls
// escaped. A folder in the way of every one (the warnings of grp2bmp's BMP
// writer, shared by grptool, and of grptool's PNG writer), then for each
// name a read-only file in its way (the fixed line on standard output and
// the error of the BMP writer in both programs, the error of the PNG one).
std::vector<Case> controlNameCases() {
    std::vector<std::string> names;
    std::map<std::string, std::string> folders, pngFolders;
    std::string bmpWarnings, pngWarnings;
    for (const grptest::ControlName& name : grptest::controlNames()) {
        names.push_back(name.bytes);
        folders[name.bytes + ".BMP"] = "folder";
        pngFolders[name.bytes + ".png"] = "folder";
        const std::string warning = "warning: " + name.shown + ": {dir}/" + name.shown;
        const std::string inTheWay = ": is a folder, not a file (left as it is)\n";
        bmpWarnings += name.namingWarning() + warning + ".BMP" + inTheWay;
        pngWarnings += name.namingWarning() + warning + ".png" + inTheWay;
    }
    const auto foldersInTheWay = [names](const std::string& extension) {
        return [names, extension](const World& w) {
            for (const std::string& name : names) fs::create_directory(w.at(name + extension));
        };
    };
    const std::string summary = "0 written, 0 skipped, 4 damaged, into {dir}\n";
    std::vector<Case> cases = {
        {.name = "names with controls: folders in the way",
         .setup = foldersInTheWay(".BMP"),
         .entries = names,
         .out = "   3\r   2\r   1\r   0\rcompleted!\n",
         .err = bmpWarnings,
         .files = folders},
        {.name = "grptool extract, names with controls: folders in the way",
         .setup = foldersInTheWay(".BMP"),
         .tool = Tool::GrptoolBmp,
         .entries = names,
         .exitCode = 3,
         .out = summary,
         .err = bmpWarnings,
         .files = folders},
        {.name = "grptool extract --png, names with controls: folders in the way",
         .setup = foldersInTheWay(".png"),
         .tool = Tool::GrptoolPng,
         .entries = names,
         .exitCode = 3,
         .out = summary,
         .err = pngWarnings,
         .files = pngFolders},
    };
    for (const grptest::ControlName& name : grptest::controlNames()) {
        const auto readOnly = [name = name.bytes](const std::string& extension) {
            return [file = name + extension](const World& w) {
                grptest::writeFile(w.at(file), {'o', 'l', 'd'});
                fs::permissions(w.at(file), fs::perms(0444));
                fs::permissions(w.folder.path(), fs::perms(0777));
            };
        };
        const std::string path = "{dir}/" + name.shown;
        cases.push_back({.name = name.kind,
                         .setup = readOnly(".BMP"),
                         .entries = {name.bytes},
                         .exitCode = 1,
                         .out = "   0\rfile create errror.[" + path + ".BMP]\n",
                         .err = name.namingWarning() + "error: " + path +
                                ".BMP: cannot create (Permission denied)\n" + kWayOut,
                         .files = {{name.bytes + ".BMP", kOld}},
                         .asNobody = true});
        cases.push_back({.name = name.kind,
                         .setup = readOnly(".BMP"),
                         .tool = Tool::GrptoolBmp,
                         .entries = {name.bytes},
                         .exitCode = 1,
                         .out = "",  // grp2bmp's fixed line is not grptool's
                         .err = name.namingWarning() + "error: " + path +
                                ".BMP: cannot create (Permission denied)\n",
                         .files = {{name.bytes + ".BMP", kOld}},
                         .asNobody = true});
        cases.push_back({.name = name.kind,
                         .setup = readOnly(".png"),
                         .tool = Tool::GrptoolPng,
                         .entries = {name.bytes},
                         .exitCode = 1,
                         .out = "",
                         .err = name.namingWarning() + "error: " + path +
                                ".png: cannot create (Permission denied)\n",
                         .files = {{name.bytes + ".png", kOld}},
                         .asNobody = true});
    }
    return cases;
}

TEST(OutputSafety, WhatStandsInTheWay) {
    const std::map<std::string, std::string> both{{"ONE.BMP", "picture"}, {"TWO.BMP", "picture"}};
    auto pipeAsArchive = [](const World& world) {
        fs::remove(world.data.path() / "GRAPH.GRP");
        makePipe(world.data.path() / "GRAPH.GRP");
    };
    const std::string notAnArchive = "error: {data}/GRAPH.GRP: cannot open (not a regular file)\n";
    std::vector<Case> cases = {
        {.name = "an older file is replaced",
         .setup =
             [](const World& w) {
                 grptest::writeFile(w.at("ONE.BMP"), {'o', 'l', 'd'});
             },
         .files = both},
        {.name = "a link to a file outside: the link is replaced, the file kept",
         .setup =
             [](const World& w) {
                 fs::create_symlink(w.outside.path() / "target", w.at("ONE.BMP"));
             },
         .files = both},
        {.name = "grptool extract: a link to a file outside is replaced",
         .setup =
             [](const World& w) {
                 fs::create_symlink(w.outside.path() / "target", w.at("ONE.BMP"));
             },
         .tool = Tool::GrptoolBmp,
         .out = "2 written, 0 skipped, 0 damaged, into {dir}\n",
         .files = both},
        {.name = "grptool extract --png: a link to a file outside is replaced",
         .setup =
             [](const World& w) {
                 fs::create_symlink(w.outside.path() / "target", w.at("ONE.png"));
             },
         .tool = Tool::GrptoolPng,
         .out = "2 written, 0 skipped, 0 damaged, into {dir}\n",
         .files = {{"ONE.png", "picture"}, {"TWO.png", "picture"}}},
        {.name = "a dangling link: replaced, what it names not made",
         .setup =
             [](const World& w) {
                 fs::create_symlink(w.outside.path() / "missing", w.at("ONE.BMP"));
             },
         .files = both},
        {.name = "a link to a folder outside: replaced, nothing written into the folder",
         .setup =
             [](const World& w) {
                 fs::create_directory_symlink(w.outside.path(), w.at("ONE.BMP"));
             },
         .files = both},
        {.name = "a hard link: the other name keeps the old content",
         .setup =
             [](const World& w) {
                 grptest::writeFile(w.outside.path() / "other", {'o', 'l', 'd'});
                 fs::create_hard_link(w.outside.path() / "other", w.at("ONE.BMP"));
             },
         .files = both},
        {.name = "a named pipe in the way: a warning, and the run goes on",
         .setup = [](const World& w) { makePipe(w.at("ONE.BMP")); },
         .err = "warning: ONE: {dir}/ONE.BMP: is a named pipe, not a file (left as it is)\n",
         .files = {{"ONE.BMP", "pipe"}, {"TWO.BMP", "picture"}}},
        {.name = "grptool extract: a named pipe in the way is a damaged entry",
         .setup = [](const World& w) { makePipe(w.at("ONE.BMP")); },
         .tool = Tool::GrptoolBmp,
         .exitCode = 3,
         .out = "1 written, 0 skipped, 1 damaged, into {dir}\n",
         .err = "warning: ONE: {dir}/ONE.BMP: is a named pipe, not a file (left as it is)\n",
         .files = {{"ONE.BMP", "pipe"}, {"TWO.BMP", "picture"}}},
        {.name = "grptool extract --png: a named pipe in the way is a damaged entry",
         .setup = [](const World& w) { makePipe(w.at("ONE.png")); },
         .tool = Tool::GrptoolPng,
         .exitCode = 3,
         .out = "1 written, 0 skipped, 1 damaged, into {dir}\n",
         .err = "warning: ONE: {dir}/ONE.png: is a named pipe, not a file (left as it is)\n",
         .files = {{"ONE.png", "pipe"}, {"TWO.png", "picture"}}},
        {.name = "a folder in the way: a warning, and the run goes on",
         .setup = [](const World& w) { fs::create_directory(w.at("TWO.BMP")); },
         .err = "warning: TWO: {dir}/TWO.BMP: is a folder, not a file (left as it is)\n",
         .files = {{"ONE.BMP", "picture"}, {"TWO.BMP", "folder"}}},
        {.name = "a read-only file in the way: kept, and the run ends as before",
         .setup =
             [](const World& w) {
                 grptest::writeFile(w.at("ONE.BMP"), {'o', 'l', 'd'});
                 fs::permissions(w.at("ONE.BMP"), fs::perms(0444));
                 // The folder itself may be written: only the file says no.
                 fs::permissions(w.folder.path(), fs::perms(0777));
             },
         .exitCode = 1,
         .out = "   1\rfile create errror.[{dir}/ONE.BMP]\n",
         .err = "error: {dir}/ONE.BMP: cannot create (Permission denied)\n" + kWayOut,
         .files = {{"ONE.BMP", kOld}},
         .asNobody = true},
        {.name = "an entry name of 300 bytes among good entries: a warning, the others written",
         .entries = {"ONE", std::string(300, 'N'), "TWO"},
         .out = "   2\r   1\r   0\rcompleted!\n",
         .err = "warning: " + std::string(300, 'N') + ": {dir}/" + std::string(300, 'N') +
                ".BMP: cannot create (File name too long)\n",
         .files = both},
        {.name = "a named pipe as the archive, without a writer: refused at once",
         .setup = pipeAsArchive,
         .exitCode = 1,
         .out = "file open error![{data}/GRAPH.GRP]\n",
         .err = notAnArchive},
        {.name = "a named pipe as the archive, with a writer: refused at once",
         .setup = pipeAsArchive,
         .exitCode = 1,
         .out = "file open error![{data}/GRAPH.GRP]\n",
         .err = notAnArchive,
         .around =
             [](const World& w, const std::string& command) {
                 return "cat " + quoted((w.outside.path() / "archive").string()) + " >" +
                        quoted((w.data.path() / "GRAPH.GRP").string()) +
                        " 2>/dev/null & writer=$!; " + command +
                        "; status=$?; kill $writer 2>/dev/null; exit $status";
             }},
        {.name = "a device as the archive (a link to /dev/zero)",
         .setup =
             [](const World& w) {
                 fs::remove(w.data.path() / "GRAPH.GRP");
                 fs::create_symlink("/dev/zero", w.data.path() / "GRAPH.GRP");
             },
         .exitCode = 1,
         .out = "file open error![{data}/GRAPH.GRP]\n",
         .err = notAnArchive},
    };
    for (Case& c : controlNameCases()) cases.push_back(std::move(c));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const Bytes archive = archiveOf(c.entries);
        grptest::writeFile(world.data.path() / "GRAPH.GRP", archive);
        grptest::writeFile(world.outside.path() / "archive", archive);
        if (c.setup) c.setup(world);
        const auto outsideBefore = listing(world.outside.path());

        std::string command = commandOf(world, c.tool);
        if (c.asNobody) {
            const std::string drop = unprivileged(world);
            if (geteuid() == 0 && drop.empty()) {
                std::cout << "skipped: " << c.name << " (root writes any file)\n";
                continue;
            }
            command = drop + command;
        }
        if (c.around) command = c.around(world, command);
        const Result result = run(world, command);

        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_EQ(result.out, world.expand(c.out));
        EXPECT_EQ(result.err, world.expand(c.err));
        EXPECT_EQ(listing(world.folder.path()), c.files) << "no temporary is left";
        EXPECT_EQ(listing(world.outside.path()), outsideBefore) << "nothing outside is written";
    }
}

// A private file stays private when a run replaces it: a BMP file of
// grp2bmp, a PNG file of grptool extract, an archive of grptool pack
// --append; a new file gets 0666 less the umask.
TEST(OutputSafety, ReplacedFilesKeepTheirMode) {
    World world;
    const fs::path archive = world.data.path() / "GRAPH.GRP";
    grptest::writeFile(archive, archiveOf({"ONE", "TWO"}));
    ASSERT_EQ(run(world, commandOf(world, Tool::GrptoolPng)).exitCode, 0);
    ASSERT_EQ(run(world, quoted(GRPTOOL_EXE) + " extract " + quoted(archive.string()) + " -o " +
                             quoted(world.outside.path().string()) + " ONE")
                  .exitCode,
              0);
    const fs::path picture = world.outside.path() / "ONE.BMP";
    for (const fs::path& path : {world.at("ONE.png"), picture, archive}) {
        fs::permissions(path, fs::perms(0600));
    }
    const std::string append = "umask 022; " + quoted(GRPTOOL_EXE) + " pack -o " +
                               quoted(archive.string()) + " --append " + quoted(picture.string()) +
                               "=THREE";
    for (const std::string& command :
         {"umask 022; " + commandOf(world, Tool::Grp2bmp),
          "umask 022; " + commandOf(world, Tool::GrptoolPng), append}) {
        SCOPED_TRACE(command);
        const Result result = run(world, command);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions(); };
    EXPECT_EQ(modeOf(world.at("ONE.png")), fs::perms(0600));
    EXPECT_EQ(modeOf(world.at("TWO.png")), fs::perms(0644));
    EXPECT_EQ(modeOf(world.at("ONE.BMP")), fs::perms(0644)) << "a new file";
    EXPECT_EQ(modeOf(archive), fs::perms(0600));
}

// The folder a run writes into, swapped for a link to a decoy while the run
// goes on (stopped after its first file, swapped, let go on): every file
// lands in the folder the run began with, none in the decoy. grp2bmp and
// grptool extract, on one thread, each over 1,500 entries.
TEST(OutputSafety, AFolderSwappedDuringARunKeepsItsFiles) {
    constexpr int kEntries = 1500;
    std::vector<grptest::Entry> entries;
    for (int i = 0; i < kEntries; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "E%04d", i);
        entries.push_back({name, i == 0 ? twoPixels().build() : Bytes{},
                           i == 0 ? std::nullopt : std::optional<std::size_t>(0)});
    }
    const Bytes archive = grptest::buildArchive(entries);
    for (const Tool tool : {Tool::Grp2bmp, Tool::GrptoolBmp}) {
        SCOPED_TRACE(tool == Tool::Grp2bmp ? "grp2bmp" : "grptool extract");
        World world;
        const fs::path archivePath = world.data.path() / "GRAPH.GRP";
        grptest::writeFile(archivePath, archive);
        const fs::path folder = world.folder.path(), moved = world.outside.path() / "moved",
                       decoy = world.outside.path() / "decoy";
        std::vector<std::string> words =
            tool == Tool::Grp2bmp
                ? std::vector<std::string>{world.program.string(), archivePath.string()}
                : std::vector<std::string>{
                      GRPTOOL_EXE,          "extract", "-q",           "-j", "1",
                      archivePath.string(), "-o",      folder.string()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int none = open("/dev/null", O_RDWR);
            if (none < 0 || dup2(none, 0) < 0 || dup2(none, 1) < 0 || dup2(none, 2) < 0) {
                _exit(126);
            }
            setenv("GRP2BMP_THREADS", "1", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(child, 0);
        // Stopped once its first picture is there.
        const auto hasPicture = [&] {
            for (const auto& item : fs::directory_iterator(folder)) {
                if (item.path().extension() == ".BMP") return true;
            }
            return false;
        };
        for (int wait = 0; wait < 100000 && !hasPicture(); ++wait) usleep(100);
        ASSERT_EQ(kill(child, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        const bool stopped = WIFSTOPPED(status);
        if (stopped) {
            fs::rename(folder, moved);
            fs::create_directory(decoy);
            fs::create_directory_symlink(decoy, folder);
            ASSERT_EQ(kill(child, SIGCONT), 0);
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (!stopped) {
            std::cout << "skipped: the run was over before it could be stopped\n";
            continue;
        }
        EXPECT_TRUE(fs::is_empty(decoy)) << "a file followed the link";
        std::size_t pictures = 0;
        for (const auto& item : fs::directory_iterator(moved)) {
            pictures += item.path().extension() == ".BMP" ? 1 : 0;
        }
        EXPECT_EQ(pictures, std::size_t{kEntries});
        fs::remove(folder);
        fs::rename(moved, folder);
    }
}

// A run killed while it writes a file (here by the file size limit, whose
// signal ends it as kill -9 would) leaves the previous file as it was; the
// next run removes the temporary the killed one left and writes the file.
TEST(OutputSafety, AKilledRunLeavesThePreviousFileAndTheNextRunRemovesItsLeftover) {
    World world;
    grptest::writeFile(world.data.path() / "GRAPH.GRP", archiveOf({"ONE", "TWO"}));
    grptest::writeFile(world.at("ONE.BMP"), {'o', 'l', 'd'});
    // Every picture is 1,082 bytes; the limit is 1,024. On one thread, so
    // that the kill comes while the first file is written and no other is
    // begun (on more, the next file's leftover would be removed as well).
    const Result killed =
        run(world, "GRP2BMP_THREADS=1 bash -c 'ulimit -c 0; ulimit -f 1; exec \"$0\" \"$@\"' " +
                       commandOf(world, Tool::Grp2bmp));
    EXPECT_EQ(killed.exitCode, 128 + SIGXFSZ) << killed.out << killed.err;
    EXPECT_EQ(killed.out, "   1\r");
    EXPECT_EQ(listing(world.folder.path()),
              (std::map<std::string, std::string>{{"ONE.BMP", kOld},
                                                  {".ONE.BMP.grp2bmp-tmp-*", "picture"}}));

    const Result next = run(world, commandOf(world, Tool::Grp2bmp));
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(next.out, kDone);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(listing(world.folder.path()),
              (std::map<std::string, std::string>{{"ONE.BMP", "picture"}, {"TWO.BMP", "picture"}}));
}

// The command that runs a program in a PID namespace of its own (as root,
// which CI is; else in a user namespace of its own, where the system allows
// one), or nothing where neither is permitted.
std::string inNewPidNamespace() {
    for (const char* unshare :
         {"unshare --pid --fork ", "unshare --user --map-root-user --pid --fork "}) {
        if (std::system((std::string(unshare) + "true >/dev/null 2>&1").c_str()) == 0) {
            return unshare;
        }
    }
    return "";
}

// A process id that no process has any more.
std::string goneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return std::to_string(child);
}

// Runs in another PID namespace (a container beside its host) write into the
// folder where this process is writing a file: the id in its temporary's
// name is of no process there, yet they leave it, since it is locked, and
// it takes its name afterwards; the leftover of a killed run beside it they
// remove.
TEST(OutputSafety, ARunInAnotherPidNamespaceLeavesALiveRunsTemporary) {
    const std::string unshare = inNewPidNamespace();
    if (unshare.empty()) {
        GTEST_SKIP() << "unshare --pid is not permitted here (it needs root, or user namespaces)";
    }
    World world;
    grptest::writeFile(world.data.path() / "GRAPH.GRP", archiveOf({"ONE", "TWO"}));
    grptest::writeFile(world.at(".TWO.BMP" + std::string(kMark) + goneProcess() + "-0"),
                       {'o', 'l', 'd'});
    grp::OutputFile live;  // its bytes still in its buffer
    ASSERT_TRUE(live.create(world.at("LIVE.BMP").string()));
    ASSERT_TRUE(live.write(Bytes(64, 'x')));
    const std::string self = std::to_string(getpid());
    EXPECT_NE(run(world, unshare + "sh -c 'kill -0 " + self + "'").exitCode, 0)
        << "this process is seen in the other namespace";
    for (const Tool tool : {Tool::Grp2bmp, Tool::GrptoolBmp}) {
        const Result result = run(world, unshare + commandOf(world, tool));
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(listing(world.folder.path()),
                  (std::map<std::string, std::string>{{".LIVE.BMP.grp2bmp-tmp-*", "''"},
                                                      {"ONE.BMP", "picture"},
                                                      {"TWO.BMP", "picture"}}));
    }
    EXPECT_TRUE(live.finish()) << live.failure();
    EXPECT_EQ(listing(world.folder.path()),
              (std::map<std::string, std::string>{
                  {"LIVE.BMP", "picture"}, {"ONE.BMP", "picture"}, {"TWO.BMP", "picture"}}));
}

// Starts grptool with `arguments`, its streams into `streams`.out and .err.
pid_t startGrptool(const std::vector<std::string>& arguments, const fs::path& streams) {
    std::vector<std::string> words{GRPTOOL_EXE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = streams.string() + ".out", err = streams.string() + ".err";
    const pid_t child = fork();
    if (child == 0) {
        const int none = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (none < 0 || o < 0 || e < 0 || dup2(none, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

std::string textOf(const fs::path& path) {
    const Bytes bytes = grptest::readFile(path);
    return {bytes.begin(), bytes.end()};
}

// The world's archive {data}/GRAPH.GRP of ONE and TWO, and ONE's picture
// {outside}/ONE.BMP, for pack to append.
fs::path archiveAndPicture(const World& world) {
    const fs::path archive = world.data.path() / "GRAPH.GRP";
    grptest::writeFile(archive, archiveOf({"ONE", "TWO"}));
    const Result extracted =
        run(world, quoted(GRPTOOL_EXE) + " extract -q " + quoted(archive.string()) + " -o " +
                       quoted(world.outside.path().string()) + " ONE");
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    return archive;
}

// Two runs of pack --append onto one archive at once: the one that comes
// second waits for the first's lock, then appends to what the first wrote.
// This process holds the lock while both start, so that both meet it; then
// both under one flock(1).
TEST(OutputSafety, TwoAppendsAtOnceBothAppend) {
    World world;
    const fs::path archive = archiveAndPicture(world);
    const std::string picture = (world.outside.path() / "ONE.BMP").string();
    std::vector<std::string> names{"ONE", "TWO"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        grp::platform::FileLock lock;
        grp::platform::FileIdentity identity;
        int error = 0;
        ASSERT_EQ(grp::platform::lockExistingFile(archive.string(), lock, identity, error),
                  grp::platform::LockTaken::Held);
        std::vector<pid_t> runs;
        for (const char* side : {"A", "B"}) {
            names.push_back(side + std::to_string(round));
            runs.push_back(startGrptool(
                {"pack", "-q", "-o", archive.string(), "--append", picture + "=" + names.back()},
                world.io.path() / side));
        }
        lock.release();
        for (std::size_t k = 0; k < runs.size(); ++k) {
            int status = 0;
            ASSERT_EQ(waitpid(runs[k], &status, 0), runs[k]);
            const fs::path streams = world.io.path() / (k == 0 ? "A" : "B");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << status << ' ' << textOf(streams.string() + ".err");
        }
        const Result listed = run(world, quoted(GRPTOOL_EXE) + " list " + quoted(archive.string()));
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        for (const std::string& name : names) {
            EXPECT_NE(listed.out.find(' ' + name + ' '), std::string::npos)
                << name << " is not in\n"
                << listed.out;
        }
    }

    // Under flock(1), which holds the archive's lock for what it starts: the
    // lock is theirs, and two runs started so still take turns.
    if (std::system("command -v flock >/dev/null 2>&1") != 0) {
        std::cout << "skipped: no flock(1) here\n";
        return;
    }
    const fs::path script = world.io.path() / "both.sh";
    grptest::writeFile(script, [] {
        const std::string text =
            "\"$1\" pack -q -o \"$2\" --append \"$3=U1\" & one=$!\n"
            "\"$1\" pack -q -o \"$2\" --append \"$3=U2\" & two=$!\n"
            "wait $one && wait $two\n";
        return Bytes(text.begin(), text.end());
    }());
    const Result both = run(world, "flock " + quoted(archive.string()) + " sh " +
                                       quoted(script.string()) + " " + quoted(GRPTOOL_EXE) + " " +
                                       quoted(archive.string()) + " " + quoted(picture));
    EXPECT_EQ(both.exitCode, 0) << both.err;
    const Result listed = run(world, quoted(GRPTOOL_EXE) + " list " + quoted(archive.string()));
    for (const char* name : {"U1", "U2"}) {
        EXPECT_NE(listed.out.find(' ' + std::string(name) + ' '), std::string::npos)
            << name << " is not in\n"
            << listed.out;
    }
}

// While another writer holds the archive's lock, pack waits for it
// GRPTOOL_LOCK_WAIT seconds (60 unset), told on one line, then refuses
// with exit 1, naming the holder where the system tells it, and leaves the
// archive as it was.
TEST(OutputSafety, PackRefusesAnArchiveHeldLongerThanItWaits) {
    World world;
    const fs::path archive = archiveAndPicture(world);
    const Bytes before = grptest::readFile(archive);
    grp::platform::FileLock lock;
    grp::platform::FileIdentity identity;
    int error = 0;
    ASSERT_EQ(grp::platform::lockExistingFile(archive.string(), lock, identity, error),
              grp::platform::LockTaken::Held);
    std::string program;
    const unsigned long holder = grp::platform::lockHolder(identity, program);
    if (holder != 0) {
        EXPECT_EQ(holder, static_cast<unsigned long>(getpid())) << program;
    }
    const std::string writer =
        holder == 0 ? "another writer"
                    : "another writer (process " + std::to_string(holder) + ", " + program + ")";
    const std::string shown = archive.string();
    struct Row {
        const char* wait;
        std::string err;
    };
    const Row rows[] = {
        {"0", "error: " + shown + ": held by " + writer + "; try again once it is done\n"},
        {"1", "note: " + shown + ": " + writer + " is writing it; waiting up to 1 second\nerror: " +
                  shown + ": held by " + writer + " for 1 second; try again once it is done\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wait);
        const Result result =
            run(world, std::string("GRPTOOL_LOCK_WAIT=") + row.wait + " " + quoted(GRPTOOL_EXE) +
                           " pack -o " + quoted(shown) + " --append " +
                           quoted((world.outside.path() / "ONE.BMP").string()) + "=THREE");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err + "error: nothing written to " + shown + "\n");
        EXPECT_EQ(grptest::readFile(archive), before);
    }
}

// Every path that pack names, the archive's, the manifest's and the base
// archive's, shows its controls escaped.
TEST(OutputSafety, PackShowsPathsWithControlsEscaped) {
    World world;
    const fs::path archive = archiveAndPicture(world);
    const std::string picture = quoted((world.outside.path() / "ONE.BMP").string());
    const Result manifest =
        run(world, quoted(GRPTOOL_EXE) + " extract -q --manifest " + quoted(archive.string()) +
                       " -o " + quoted(world.outside.path().string()));
    ASSERT_EQ(manifest.exitCode, 0) << manifest.err;
    const std::string manifestPath =
        quoted((world.outside.path() / "grptool-manifest.json").string());
    for (const grptest::ControlName& name : grptest::controlNames()) {
        SCOPED_TRACE(name.kind);
        const std::string raw = world.data.path().string() + "/" + name.bytes;
        const std::string shown = world.data.path().string() + "/" + name.shown;
        struct Row {
            std::string arguments;
            int exitCode;
            std::string out, err;
        };
        const Row rows[] = {
            {"pack -o " + quoted(raw + "/GRAPH.GRP") + " " + picture, 1, "",
             "error: " + shown + "/GRAPH.GRP: the folder " + shown +
                 " does not exist\nerror: nothing written to " + shown + "/GRAPH.GRP\n"},
            {"pack --manifest " + quoted(raw + ".json") + " -o " + quoted(raw + ".GRP"), 1, "",
             "error: " + shown + ".json: No such file or directory\n"},
            {"pack --manifest " + manifestPath + " --base " + quoted(raw + ".GRP") + " -o " +
                 quoted(raw + ".GRP"),
             1, "", "error: " + shown + ".GRP: No such file or directory\n"},
            {"pack -o " + quoted(raw + ".GRP") + " " + picture, 0,
             "1 picture packed, 1 entry, 580 bytes in " + shown + ".GRP\n", ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.arguments);
            const Result result = run(world, quoted(GRPTOOL_EXE) + " " + row.arguments);
            EXPECT_EQ(result.exitCode, row.exitCode);
            EXPECT_EQ(result.out, row.out);
            EXPECT_EQ(result.err, row.err);
        }
    }
}

}  // namespace
