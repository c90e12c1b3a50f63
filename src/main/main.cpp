// grp2bmp: extracts every picture of GRAPH.GRP into BMP files next to the
// program (on Linux, when started by its name through PATH, into the
// current folder). On Windows an argument's first character names the drive
// whose root holds GRAPH.GRP; elsewhere an argument is the archive's path or
// the folder that holds it. Without one, the user picks the archive.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include <cstdlib>

#include "bmp/output_file.h"
#include "common/console.h"
#include "common/globals.h"
#include "common/limits.h"
#include "common/memory_failure.h"
#include "common/printable.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "pipeline/thread_count.h"
#include "platform/file_access.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/find_file.h"
#endif

namespace {

using namespace grp;

// The end of the usage on either system.
constexpr const char* kEnvironment =
    "Environment:\n"
    "  GRP2BMP_THREADS=N  decode and write on N threads (default: every core);\n"
    "                     the files and messages are the same for any N\n"
    "  GRP2BMP_SIMD=off   leave the processor's vector instructions unused\n"
    "\n";

#ifdef _WIN32
constexpr const char* kUsage =
    "Usage: grp2bmp [DRIVE]\n"
    "Extracts every picture of a GRAPH.GRP archive into BMP files.\n"
    "\n"
    "  grp2bmp          opens the Open dialog to choose the archive\n"
    "  grp2bmp Q        reads Q:\\GRAPH.GRP, the archive in the root of drive Q;\n"
    "                   only the drive letter of the argument counts\n"
    "\n"
    "The pictures are written into the folder that holds grp2bmp.exe: copy it\n"
    "where they should go.\n"
    "\n"
    "Options:\n"
    "  /?, -h, --help   print this help and exit\n"
    "\n";

constexpr const char* kExitStatus =
    "Exit status: 0 every entry handled (damaged ones are warnings), 1 the\n"
    "archive could not be read, a picture could not be written or the dialog\n"
    "was cancelled.\n";

bool asksForHelp(const std::string& argument) {
    return argument == "/?" || argument == "-h" || argument == "--help";
}
#else
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "Usage: grp2bmp [ARCHIVE | DIR]\n"
    "Extracts every picture of a GRAPH.GRP archive into BMP files.\n"
    "\n"
    "  grp2bmp          asks for the archive's path on standard input (as a shell\n"
    "                   or a file manager pastes it: quoted, with backslash\n"
    "                   escapes, or as a file:// URI)\n"
    "  grp2bmp ARCHIVE  reads ARCHIVE with its extension made .GRP\n"
    "                   (PICS.DAT opens PICS.GRP)\n"
    "  grp2bmp DIR      reads DIR/GRAPH.GRP (DIR: a disc's root, for example)\n"
    "\n"
    "A file name that does not exist as given is looked up ignoring case, so a\n"
    "disc that shows graph.grp works too.\n"
    "\n"
    "The pictures are written into the current folder when grp2bmp is started\n"
    "by its name through PATH (as an installed command is), and into the folder\n"
    "that holds grp2bmp when it is started by a path (./grp2bmp, /opt/x/grp2bmp).\n"
    "To write them elsewhere: grptool extract ARCHIVE -o DIR\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "  --             the next argument is the archive even if it begins with '-'\n"
    "Any other argument beginning with '-' is an error (exit status 2); give\n"
    "such a file as ./-NAME.\n"
    "\n";

constexpr const char* kExitStatus =
    "Exit status: 0 every entry handled (damaged ones are warnings), 1 the\n"
    "archive could not be read, a picture could not be written, the prompt\n"
    "was cancelled or memory ran out, 2 a usage error.\n";

enum class Action : std::uint8_t { Extract, Help, Version, UsageError };

struct CommandLine {
    Action action = Action::Extract;
    std::optional<std::string> archive;  // Extract: the argument, if one was given
    std::string problem;                 // UsageError: what is wrong
};

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && argument.starts_with('-')) {
            if (argument == "-h" || argument == "--help") return {Action::Help, {}, {}};
            if (argument == "--version") return {Action::Version, {}, {}};
            return {
                Action::UsageError, {}, "unknown option '" + escapeControlBytes(argument) + "'"};
        }
        if (line.archive) {
            return {Action::UsageError,
                    {},
                    "too many arguments: '" + escapeControlBytes(argument) + "'"};
        }
        line.archive = std::string(argument);
    }
    return line;
}

// A path as a POSIX shell reads it back: as it is when it holds only
// harmless characters, else in single quotes. Its controls are shown
// escaped, as in every message, though the shell then reads another path.
std::string shellWord(const std::string& path) {
    const std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+,:@%=-";
    const std::string word = path.starts_with('-') ? "./" + path : path;
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return escapeControlBytes(quoted + "'");
}

// The archive a chosen path names, as the folder spells it; nullopt (after
// the message) when several files match it.
std::optional<std::string> locateArchive(const std::string& chosen) {
    const std::string asked = archivePathOf(chosen);
    const platform::FoundFile found = platform::findIgnoringCase(asked);
    if (found.status == platform::FindStatus::Found) return found.path;
    if (found.status == platform::FindStatus::Missing) return asked;
    std::cerr << "error: " << escapeControlBytes(asked) << ": " << platform::severalMatch(found)
              << '\n';
    return std::nullopt;
}

// When the finished archive path is missing but the name given is a file
// (title.png opens title.GRP), one line says so and how that file is read.
void hintAtTheNameGiven(const std::string& chosen, const std::string& archivePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (chosen == archivePath || fs::exists(fs::symlink_status(archivePath, ec))) return;
    const fs::file_status given = fs::status(chosen, ec);
    if (ec || fs::is_directory(given) || !fs::exists(given)) return;
    std::cerr << "grp2bmp: " << escapeControlBytes(chosen)
              << " is there, but grp2bmp opens the name with its extension made .GRP; rename it "
                 "to "
              << escapeControlBytes(finishArchivePath(fs::path(chosen).filename().string()))
              << ", or use: grptool extract " << shellWord(chosen) << " -o DIR\n";
}
#endif

// The threads of the run: GRP2BMP_THREADS, since grp2bmp takes no options
// (on Windows its argument is a drive letter), or every core.
unsigned runThreads() {
    const char* asked = std::getenv("GRP2BMP_THREADS");
    if (asked == nullptr || *asked == '\0') return GraphExtractor::kEveryCore;
    if (const auto count = parseThreadCount(asked)) return *count;
    std::cerr << "warning: GRP2BMP_THREADS=" << escapeControlBytes(asked)
              << ": not a number of threads from 1 to " << kMaxThreads << "; using every core\n";
    return GraphExtractor::kEveryCore;
}

// The usage on standard output; 0, or 1 when it cannot be written.
int printUsage() {
    std::cout << kUsage << kEnvironment << kExitStatus << std::flush;
    return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    endTheRunWhenMemoryRunsOut("grp2bmp", removeTemporariesOfThisRun);
    std::string chosen;
    bool fromArgument = argc >= 2;
#ifdef _WIN32
    // Names in messages are UTF-8: a console shows them as they are.
    const platform::ConsoleText consoleText;
    if (fromArgument) {
        const std::string argument = argv[1];
        if (asksForHelp(argument)) return printUsage();
        chosen = drivePath(argument);
        if (!namesTheDriveAlone(argument)) {
            std::cerr << "reading " << escapeControlBytes(finishArchivePath(chosen))
                      << ": only the drive letter of the argument counts\n";
        }
    }
#else
    const CommandLine command = parseCommandLine(argc, argv);
    switch (command.action) {
        case Action::Help: return printUsage();
        case Action::Version:
            std::cout << "grp2bmp " << GRP2BMP_VERSION << '\n' << std::flush;
            return std::cout ? 0 : 1;
        case Action::UsageError:
            std::cerr << "error: " << command.problem << " (try grp2bmp --help)\n";
            return kUsageError;
        case Action::Extract: break;
    }
    fromArgument = command.archive.has_value();
    if (fromArgument) chosen = *command.archive;
#endif
    if (!fromArgument) {
        const platform::ChosenPath choice = platform::chooseArchive();
        if (choice.status == platform::ChooseStatus::TooLong) {
            std::cerr << "error: the path is longer than " << kMaxChosenPath << " characters\n";
            return 1;
        }
        if (choice.status == platform::ChooseStatus::Refused) {
            std::cerr << "error: " << escapeControlBytes(choice.path) << '\n';
            return 1;
        }
        if (choice.status != platform::ChooseStatus::Chosen) return 1;
        chosen = choice.path;
    }

    g_outputDir = platform::outputDirFor(argc >= 1 ? argv[0] : nullptr);
#ifdef _WIN32
    const std::string archivePath = finishArchivePath(chosen);
#else
    const std::optional<std::string> located = locateArchive(chosen);
    if (!located) return 1;
    const std::string& archivePath = *located;
#endif
    // Only a regular file is read: a folder, a device or a named pipe holds
    // no archive (and a pipe would keep the run waiting for its writer).
    const platform::OpenedFile opened = platform::openRegularFile(archivePath);
    std::FILE* archive = opened.file;
    if (archive == nullptr) {
        std::cout << "file open error![" << escapeControlBytes(archivePath) << "]\n" << std::flush;
#ifndef _WIN32
        std::cerr << "error: " << escapeControlBytes(archivePath) << ": cannot open ("
                  << opened.reason << ")\n";
        hintAtTheNameGiven(chosen, archivePath);
#endif
        return 1;
    }
    // The folder of the pictures, opened once: one swapped for a link during
    // the run does not move them.
    const HeldFolder outputFolder(g_outputDir);
    Console console{std::cout, std::cerr,
                    platform::isTerminal(stdout) && platform::isTerminal(stderr)};
    const unsigned threads = runThreads();
#ifdef _WIN32
    GraphExtractor extractor(console);
#else
    if (!platform::isCurrentFolder(g_outputDir)) {
        std::cerr << "grp2bmp: writing the pictures into "
                  << escapeControlBytes(g_outputDir.empty() ? std::string("./") : g_outputDir)
                  << '\n';
    }
    // Where the folder cannot take the pictures, the way out follows the
    // system's reason.
    const char* wayOut =
        g_outputDir.empty() ? "grp2bmp: run grp2bmp in a folder you can write,"
                            : "grp2bmp: copy grp2bmp into a folder you can write and run it there,";
    GraphExtractor extractor(console, [&](const FinishedImage& image, Console& to) {
        const WriteStatus status = writeBmp(image, to);
        if (status == WriteStatus::NotCreated) {
            to.err << wayOut << " or use: grptool extract " << shellWord(archivePath)
                   << " -o DIR\n";
        }
        return status;
    });
#endif
    extractor.setThreads(threads);
    const RunStatus status = extractor.extractArchive(archive);
    std::fclose(archive);
    return status == RunStatus::Completed ? 0 : 1;
}
