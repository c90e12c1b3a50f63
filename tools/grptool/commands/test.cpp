/*
 * Walks through all entries of an archive with the grp2bmp library and counts how each one came
 * out. The archive is opened first, then the thread count is set, then the walk starts; a failure
 * at any of these ends the run with Failed. Each decoded entry passes through one reused struct,
 * which is cleared before the next is fetched.
 */
#include "grptool/commands/test.h"

#include <vector>

#include "grp2bmp/grp2bmp.h"
#include "grptool/archive/library_archive.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/display_text.h"
#include "grptool/text/progress.h"

namespace grptool {

ExitCode runTest(const TestCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    // The directory first, so that its damage is told with the archive's name.
    const LibraryArchive archive = openLibraryArchive(input, input.path, err);
    if (!archive) return ExitCode::Failed;

    // Every entry decoded and placed as extraction places it, none made an
    // image: the pictures are not kept.
    const std::uint32_t entryCount = grp2bmp_entry_count(archive.get());
    // One zero byte an entry. The options hold only a pointer to this array, so it is a named
    // variable that outlasts the walk.
    const std::vector<std::uint8_t> noImages(entryCount, 0);
    const grp2bmp_walk_options options{entryCount, noImages.data()};
    if (!libraryCallDone(grp2bmp_set_threads(archive.get(), command.threads), input.path, err)) {
        return ExitCode::Failed;
    }
    grp2bmp_walk* started = nullptr;
    if (!libraryCallDone(grp2bmp_walk_start_with(archive.get(), &options, &started), input.path,
                         err)) {
        return ExitCode::Failed;
    }
    // Declared after `archive`, so it is destroyed before it.
    const LibraryWalk walk(started);

    // The progress line counts the entries and their record bytes; warnings
    // erase it first.
    grp2bmp_progress told{};
    (void)grp2bmp_walk_progress(walk.get(), &told);
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress);
    std::ostream messages(&errBuffer);
    progress.start(told.entries, told.bytes);

    std::uint32_t entries = 0, sound = 0, damaged = 0, skipped = 0;
    grp2bmp_decoded decoded{};
    grp2bmp_status status = GRP2BMP_OK;
    while ((status = grp2bmp_walk_next(walk.get(), &decoded)) == GRP2BMP_OK) {
        messages << decoded.warnings;
        // bytes_told is a running total, so the line advances by the difference: from 1000 to 1600
        // is a step of 600.
        const std::uint64_t bytesBefore = told.bytes_told;
        (void)grp2bmp_walk_progress(walk.get(), &told);
        ++entries;
        progress.advance(told.bytes_told - bytesBefore);
        // A picture that was decoded but is damaged counts as damaged, not as sound. Skipped
        // entries and those without a picture do not affect the exit code.
        switch (decoded.outcome) {
            case GRP2BMP_OUTCOME_PICTURE: ++sound; break;
            case GRP2BMP_OUTCOME_PICTURE_DAMAGED:
            case GRP2BMP_OUTCOME_REFUSED: ++damaged; break;
            case GRP2BMP_OUTCOME_NO_PICTURE:
            case GRP2BMP_OUTCOME_SKIPPED: ++skipped; break;
        }
        grp2bmp_decoded_clear(&decoded);
    }
    progress.finish();
    // GRP2BMP_END is the normal way out of the loop. Any other status is an error, and then no
    // summary is printed, since the counts cover only part of the archive.
    if (status != GRP2BMP_END && !libraryCallDone(status, input.path, err)) {
        return ExitCode::Failed;
    }
    if (!command.quiet) {
        out << counted(entries, "entry", "entries") << ", " << sound << " sound, " << damaged
            << " damaged, " << skipped << " skipped\n";
    }
    return damaged != 0 ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
