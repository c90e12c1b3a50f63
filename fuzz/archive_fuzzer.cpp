// The whole walk of an archive held in memory: directory, every record, every
// decoder. Finished images go to a writer that does to the canvas what the
// BMP writer does (the nibble exchange of 16-colour images) and reads every
// byte that a file would get, without touching the disk.
//
// Checked beyond the sanitizers: every message line on standard error is one
// warning or one error; a completed run ends with "completed!"; every image
// handed out lies inside the canvas with the palette its colour count needs;
// every file name stays inside the output folder.
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "extract/graph_extractor.h"
#include "fuzz_check.h"

namespace {

using grpfuzz::check;

constexpr std::string_view kOutputDir = "out/";

grp::WriteStatus writeToMemory(const grp::FinishedImage& image, grp::Console&) {
    check(grp::g_imageWidth >= 0 && grp::g_imageHeight >= 0, "image size is negative");
    const auto bytes =
        grp::canvasImageBytes(image.layout, static_cast<std::uint32_t>(grp::g_imageWidth),
                              static_cast<std::uint32_t>(grp::g_imageHeight));
    check(bytes <= image.canvas.size(), "image reaches past the canvas");
    check(image.palette.size() == 2 * static_cast<std::size_t>(image.colours),
          "palette does not match the colour count");
    const std::string path = grp::BmpSave::pathFor(image.entryName);
    check(path.starts_with(kOutputDir) && path.find('/', kOutputDir.size()) == std::string::npos,
          "file name leads out of the output folder");

    const auto pixels = image.canvas.first(static_cast<std::size_t>(bytes));
    if (image.layout == grp::CanvasLayout::Nibbles4) grp::BmpSave::exchangeNibbles(pixels);
    grpfuzz::readAll(pixels);
    grpfuzz::readAll(image.palette.bytes());
    return grp::WriteStatus::Written;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen reads the bytes in place; "rb" never writes to them.
    static std::uint8_t empty = 0;
    std::FILE* archive = fmemopen(size == 0 ? &empty : const_cast<std::uint8_t*>(data), size, "rb");
    if (archive == nullptr) return 0;

    grp::g_outputDir = kOutputDir;
    std::ostringstream out;
    std::ostringstream err;
    grp::Console console{out, err};
    grp::GraphExtractor extractor(console, writeToMemory);
    const grp::RunStatus status = extractor.extractArchive(archive);
    std::fclose(archive);

    checkMessages(err.str());
    const std::string text = out.str();
    check((status == grp::RunStatus::Completed) == text.ends_with("completed!\n"),
          "completed run without its last line, or the other way round");
    return 0;
}
