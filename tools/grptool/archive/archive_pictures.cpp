/*
 * Decodes an archive held in memory and keeps the images it would write as pictures, one slot an
 * entry. The bytes go through a stream to loadDirectory, and the extractor then walks the entries,
 * handing each finished image to a callback that fills the slot of its entry number. The console
 * it reports to writes into a NullBuffer.
 */
#include "grptool/archive/archive_pictures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/limits.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "grptool/archive/memory_stream.h"
#include "grptool/text/null_buffer.h"

namespace grptool {

std::optional<std::vector<std::optional<Picture>>> picturesOfArchive(
    const Bytes& archive, const std::vector<bool>& wanted, std::string& error) {
    const MemoryStream file = openMemoryStream(archive);
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file.get(), buffer);
    const grp::Directory* directory = loaded.value();
    if (!directory) {
        error = grp::describe(loaded.damage());
        return std::nullopt;
    }
    const std::uint32_t count = directory->header.entryCount;
    std::vector<std::optional<Picture>> pictures(count);
    // One past the last wanted entry: flags 0, 1, 0, 0 give 2, so entry 0 is walked for what it
    // leaves and entries 2 and 3 are not reached.
    std::uint32_t walk = 0;
    for (std::uint32_t i = 0; i < count && i < wanted.size(); ++i) {
        if (wanted[i]) walk = i + 1;
    }
    NullBuffer nothing;
    std::ostream quiet(&nothing);
    grp::Console console{quiet, quiet};
    // Each picture is set by whichever thread writes it, in a place of its own.
    grp::GraphExtractor extractor(console, [&](const grp::FinishedImage& image, grp::Console&) {
        grp::leaveCanvasAsWritten(image);
        // An image whose bytes would reach past the canvas is not copied, and its slot stays
        // empty.
        if (image.entryIndex < pictures.size() && image.imageBytes() <= image.canvas.size()) {
            pictures[image.entryIndex] = pictureOfImage(image, image.width, image.height);
        }
        return grp::WriteStatus::Written;
    });
    extractor.setThreads(grp::GraphExtractor::kEveryCore);
    grp::EntryWalk entryWalk;
    entryWalk.entries = walk;
    entryWalk.countdown = false;
    // Bounded again because there may be fewer flags than entries.
    entryWalk.writes = [&](std::uint32_t i) { return i < wanted.size() && wanted[i]; };
    if (extractor.walkEntries(file.get(), *directory, entryWalk) != grp::RunStatus::Completed) {
        error = "the archive cannot be decoded";
        return std::nullopt;
    }
    return pictures;
}

}  // namespace grptool
