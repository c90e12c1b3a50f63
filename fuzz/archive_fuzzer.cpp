// The whole walk of an archive held in memory: directory, every record, every
// decoder. Finished images go to a writer that does to the canvas what the
// BMP writer does (the nibble exchange of 16-colour images) and reads every
// byte that a file would get, without touching the disk.
//
// Checked beyond the sanitizers: every message line on standard error is one
// warning or one error; a completed run ends with "completed!"; every image
// handed out lies inside the canvas with the palette its colour count needs;
// every file name stays inside the output folder. And the walk with the
// extractor's shortcuts (covered tiles left undecoded, shared records
// replayed) must give what the plain path gives: the same images, outcomes
// and messages. The plain path is skipped for inputs that would keep it busy
// too long, since its work is what the shortcuts bound.
#include <algorithm>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bmp/bmp_save.h"
#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "fuzz/fuzz_check.h"

namespace {

using grpfuzz::check;

constexpr std::string_view kOutputDir = "out/";

// Bytes decoded and placed at most for the plain path to run: a fraction of
// the time limit under the sanitizers.
constexpr std::uint64_t kPlainWorkLimit = std::uint64_t{64} << 20;

// What a file would get, by a hash of its bytes.
struct Image {
    std::string name;
    grp::CanvasLayout layout;
    int colours;
    std::uint64_t pixels;
    std::uint64_t palette;

    bool operator==(const Image&) const = default;
};

struct Walk {
    grp::RunStatus status = grp::RunStatus::Failed;
    std::string out;
    std::string err;
    std::vector<grp::RecordOutcome> outcomes;
    std::vector<Image> images;
};

std::uint64_t hashOf(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
    return hash;
}

Walk walk(const std::uint8_t* data, std::size_t size, bool shortcuts) {
    // fmemopen reads the bytes in place; "rb" never writes to them.
    static std::uint8_t empty = 0;
    std::FILE* archive = fmemopen(size == 0 ? &empty : const_cast<std::uint8_t*>(data), size, "rb");
    check(archive != nullptr, "fmemopen failed");

    Walk result;
    std::ostringstream out;
    std::ostringstream err;
    grp::Console console{out, err};
    const auto writeToMemory = [&](const grp::FinishedImage& image, grp::Console&) {
        const std::uint64_t bytes = image.imageBytes();
        check(bytes <= image.canvas.size(), "image reaches past the canvas");
        check(image.palette.size() == 2 * static_cast<std::size_t>(image.colours),
              "palette does not match the colour count");
        const std::string path = grp::BmpSave::pathFor(std::string(kOutputDir), image.entryName);
        check(
            path.starts_with(kOutputDir) && path.find('/', kOutputDir.size()) == std::string::npos,
            "file name leads out of the output folder");

        grp::leaveCanvasAsWritten(image);
        const auto pixels = image.canvas.first(static_cast<std::size_t>(bytes));
        result.images.push_back({image.entryName, image.layout, image.colours, hashOf(pixels),
                                 hashOf(image.palette.bytes())});
        return grp::WriteStatus::Written;
    };
    grp::GraphExtractor extractor(console, writeToMemory);
    extractor.useShortcuts(shortcuts);
    extractor.observeEntries([&](std::uint32_t, std::uint32_t, grp::RecordOutcome outcome) {
        result.outcomes.push_back(outcome);
    });
    result.status = extractor.extractArchive(archive);
    std::fclose(archive);
    result.out = out.str();
    result.err = err.str();
    return result;
}

void checkMessages(const std::string& err) {
    std::size_t begin = 0;
    while (begin < err.size()) {
        const std::size_t end = err.find('\n', begin);
        check(end != std::string::npos, "message without its line end");
        const std::string_view line(err.data() + begin, end - begin);
        check(line.starts_with("warning: ") || line.starts_with("error: "),
              "a message line is neither a warning nor an error");
        begin = end + 1;
    }
}

// A bound on what the plain path decodes and places: for every entry whose
// record lies in the input, its image and, for each tile, three bytes a
// pixel of its rows down to the image's last.
std::uint64_t plainWork(grp::ByteView input) {
    const auto header = grp::readGrpHeader(input);
    if (!header) return 0;
    std::uint64_t work = 0;
    for (std::uint32_t i = 0; i < header->entryCount; ++i) {
        const auto entry = grp::readGrpEntry(input, i);
        if (!entry) break;
        const auto record = input.subview(entry->recordOffset, entry->recordSize);
        const auto image = record ? grp::readImageHeader(*record) : std::nullopt;
        if (!image) continue;
        work += 3 * std::uint64_t{image->width} * image->height;
        for (std::uint32_t t = 0; t < image->tileCount; ++t) {
            const auto tile = grp::readTileEntry(*record, t);
            if (!tile) break;
            work += 3 * std::uint64_t{tile->width} * std::min(tile->height, image->height);
        }
        if (work > kPlainWorkLimit) break;
    }
    return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Walk fast = walk(data, size, true);
    checkMessages(fast.err);
    check((fast.status == grp::RunStatus::Completed) == fast.out.ends_with("completed!\n"),
          "completed run without its last line, or the other way round");

    if (plainWork(grp::ByteView(std::span(data, size))) > kPlainWorkLimit) return 0;
    const Walk plain = walk(data, size, false);
    check(fast.status == plain.status, "the shortcuts end the run otherwise");
    check(fast.out == plain.out, "the shortcuts print otherwise on standard output");
    check(fast.err == plain.err, "the shortcuts warn otherwise");
    check(fast.outcomes == plain.outcomes, "the shortcuts tell other outcomes");
    check(fast.images == plain.images, "the shortcuts give other images");
    return 0;
}
