#include "support/run_archive.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "common/globals.h"

namespace grptest {

ArchiveRun runArchive(const Bytes& archive, const TempDir& folder,
                      std::optional<std::string> outputDir) {
    const auto path = folder.path() / "GRAPH.GRP";
    writeFile(path, archive);
    grp::g_outputDir = outputDir.value_or(folder.prefix());
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream out;
    std::ostringstream err;
    grp::Console console{out, err};
    grp::GraphExtractor extractor(console);
    const grp::RunStatus status = extractor.extractArchive(file);
    std::fclose(file);
    std::filesystem::remove(path);
    return {status, out.str(), err.str()};
}

}  // namespace grptest
