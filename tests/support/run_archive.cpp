/*
 * Writes the archive bytes to a file, extracts it with both output streams captured as strings,
 * and deletes the file again. runIntoFreshFolder() wraps runArchive() with a temporary folder and
 * a separate output directory, then loads the files found there into the result. The output
 * directory is a global, grp::g_outputDir, which each run sets and does not restore, so runs in
 * one process must not overlap.
 */
#include "support/run_archive.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/globals.h"

namespace grptest {

ArchiveRun runArchive(const Bytes& archive, const TempDir& folder,
                      std::optional<std::string> outputDir, unsigned threads,
                      grp::ImageWriter writer, grp::WorkerThreads::Starter starter) {
    const auto path = folder.path() / "GRAPH.GRP";
    writeFile(path, archive);
    grp::g_outputDir = outputDir.value_or(folder.prefix());
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream out;
    std::ostringstream err;
    grp::Console console{out, err};
    grp::GraphExtractor extractor(console, writer ? std::move(writer) : grp::writeBmp);
    extractor.setThreads(threads);
    if (starter) extractor.startThreadsWith(std::move(starter));
    const grp::RunStatus status = extractor.extractArchive(file);
    std::fclose(file);
    // Keeps the archive from being left among the extracted files when the output goes to the same
    // folder.
    std::filesystem::remove(path);
    return {status, out.str(), err.str()};
}

FolderRun runIntoFreshFolder(const Bytes& archive, unsigned threads, grp::ImageWriter writer,
                             grp::WorkerThreads::Starter starter) {
    const TempDir folder;
    const std::filesystem::path out = folder.path() / "out";
    std::filesystem::create_directory(out);
    // Joining an empty name ends the path in a separator, so the prefix replaced below includes
    // it.
    const std::string outPrefix = (out / "").string();
    ArchiveRun run =
        runArchive(archive, folder, outPrefix, threads, std::move(writer), std::move(starter));
    for (std::string* text : {&run.out, &run.err}) {
        for (std::size_t at = text->find(outPrefix); at != std::string::npos;
             at = text->find(outPrefix, at)) {
            text->replace(at, outPrefix.size(), "DIR/");
        }
    }
    FolderRun result{run.status, std::move(run.out), std::move(run.err), {}};
    for (const auto& item : std::filesystem::directory_iterator(out)) {
        result.files[item.path().filename().string()] = readFile(item.path());
    }
    return result;
}

}  // namespace grptest
