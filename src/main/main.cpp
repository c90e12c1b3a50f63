// grp2bmp: extracts every picture of GRAPH.GRP into BMP files next to the
// program. With an argument, its first character names the drive whose root
// holds GRAPH.GRP; without one, the user picks the archive.
#include <cstdio>
#include <iostream>

#include "common/console.h"
#include "common/globals.h"
#include "common/limits.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    using namespace grp;

    std::string chosen;
    if (argc >= 2) {
        chosen = drivePath(argv[1]);
    } else {
        const platform::ChosenPath choice = platform::chooseArchive();
        if (choice.status == platform::ChooseStatus::TooLong) {
            std::cerr << "error: the path is longer than " << kMaxChosenPath << " characters\n";
            return 1;
        }
        if (choice.status != platform::ChooseStatus::Chosen) return 1;
        chosen = choice.path;
    }

    g_outputDir = platform::outputDirOf(platform::programPath(argc >= 1 ? argv[0] : nullptr));
    const std::string archivePath = finishArchivePath(chosen);

    std::FILE* archive = std::fopen(archivePath.c_str(), "rb");
    if (archive == nullptr) {
        std::cout << "file open error![" << archivePath << "]\n" << std::flush;
        return 1;
    }
    Console console{std::cout, std::cerr,
                    platform::isTerminal(stdout) && platform::isTerminal(stderr)};
    GraphExtractor extractor(console);
    const RunStatus status = extractor.extractArchive(archive);
    std::fclose(archive);
    return status == RunStatus::Completed ? 0 : 1;
}
