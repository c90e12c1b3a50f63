#include "grptool/commands/test.h"

#include <cstdio>
#include <vector>

#include "extract/graph_extractor.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/display_text.h"
#include "grptool/text/null_buffer.h"
#include "grptool/text/progress.h"

namespace grptool {

ExitCode runTest(const TestCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    // The directory first, so that its damage is told with the archive's name.
    std::vector<std::uint8_t> directoryBuffer;
    const auto directory = readDirectory(input.file.get(), input.path, directoryBuffer, err);
    if (!directory) return ExitCode::Failed;
    std::rewind(input.file.get());

    // The progress line counts the entries and their record bytes; warnings
    // erase it first.
    const std::uint32_t entryCount = directory->header.entryCount;
    auto recordSize = [&](std::uint32_t i) -> std::uint64_t {
        return directory->entry(i).recordSize;
    };
    std::uint64_t recordBytes = 0;
    for (std::uint32_t i = 0; i < entryCount; ++i) recordBytes += recordSize(i);
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress);
    std::ostream messages(&errBuffer);
    progress.start(entryCount, recordBytes);

    NullBuffer nothing;
    std::ostream walkOut(&nothing);
    grp::Console console{walkOut, messages, false};
    grp::GraphExtractor extractor(console, [](const grp::FinishedImage& image, grp::Console&) {
        grp::leaveCanvasAsWritten(image);
        return grp::WriteStatus::Written;
    });
    extractor.setThreads(command.threads == 0 ? grp::GraphExtractor::kEveryCore : command.threads);
    std::uint32_t entries = 0, sound = 0, damaged = 0, skipped = 0;
    extractor.observeEntries([&](std::uint32_t index, std::uint32_t, grp::RecordOutcome outcome) {
        ++entries;
        progress.advance(recordSize(index));
        switch (outcome) {
            case grp::RecordOutcome::Written: ++sound; break;
            case grp::RecordOutcome::WrittenDamaged:
            case grp::RecordOutcome::Refused:
            case grp::RecordOutcome::Fatal: ++damaged; break;
            case grp::RecordOutcome::NoFile:
            case grp::RecordOutcome::Skipped: ++skipped; break;
        }
    });
    const grp::RunStatus status = extractor.extractArchive(input.file.get());
    progress.finish();
    if (status != grp::RunStatus::Completed) return ExitCode::Failed;
    if (!command.quiet) {
        out << counted(entries, "entry", "entries") << ", " << sound << " sound, " << damaged
            << " damaged, " << skipped << " skipped\n";
    }
    return damaged != 0 ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
