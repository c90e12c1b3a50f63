// Prints the measurements docs/encoders.md quotes: the LZ encoder's output
// against gzip -9 on the same pixels, and the DCT encoder's PSNR and size
// at a few scales, over the test photographs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/le_write.h"
#include "grptool/support/grptool_support.h"

namespace {

// Measures by running the real gzip: the bytes go to a temporary file, the shell compresses it to
// a pipe, and wc counts what comes out. The result is 0 when the file cannot be written, the pipe
// cannot be opened or no number is read.
std::size_t gzipSize(const grptool::Bytes& bytes) {
    const auto path = std::filesystem::temp_directory_path() / "grptool-measure.raw";
    std::string error;
    if (!grptool::writeWholeFile(path, bytes, error)) return 0;
    const std::string command = "gzip -9 -c '" + path.string() + "' | wc -c";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    unsigned long size = 0;
    if (std::fscanf(pipe, "%lu", &size) != 1) size = 0;
    // pclose waits for the shell to end, so the file is removed only after gzip is done with it.
    pclose(pipe);
    std::filesystem::remove(path);
    return size;
}

// The 15-bit pixels a stored record holds (its tiles, header aside).
grptool::Bytes pixels15(const grptool::Picture& p) {
    // Two bytes a pixel, row by row from the top: a 640x480 photograph gives 614400 bytes.
    grptool::Bytes out;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            grp::put16le(out, grptool::toColor15(p.colourAt(x, y)));
        }
    }
    return out;
}

}  // namespace

// Prints two Markdown tables to standard output; the complaint about missing photographs goes to
// standard error, with exit code 1.
int main() {
    const auto photos = grptest::testPhotographs();
    if (photos.empty()) {
        std::cerr << "no photographs in " << grptest::photographFolder()
                  << "; run the fetch script\n";
        return 1;
    }
    std::string error;
    std::printf("LZ on 15-bit pixels (bytes; stored record, LZ record, gzip -9 of the pixels)\n");
    std::printf("| photograph | pixels | 15-bit bytes | LZ | gzip -9 |\n|---|---|---|---|---|\n");
    for (const auto& [name, photo] : photos) {
        grptool::PackOptions stored{grptool::Codec::Stored}, lz{grptool::Codec::Lz};
        const auto a = grptool::buildRecord(photo, stored, error);
        const auto b = grptool::buildRecord(photo, lz, error);
        // The raw size is the 100% of both percentages in the row: an LZ record of 400 bytes for
        // 1000 raw bytes prints as 40.0%.
        const std::size_t raw = pixels15(photo).size();
        std::printf(
            "| %s | %ux%u | %zu | %zu (%.1f%%) | %zu (%.1f%%) |\n", name.c_str(), photo.width,
            photo.height, raw, b->size(),
            100.0 * static_cast<double>(b->size()) / static_cast<double>(raw),
            gzipSize(pixels15(photo)),
            100.0 * static_cast<double>(gzipSize(pixels15(photo))) / static_cast<double>(raw));
        (void)a;
    }
    std::printf("\nDCT (PSNR in dB over red, green, blue; record bytes; bits a pixel)\n");
    std::printf("| scale |");
    for (const auto& [name, photo] : photos) std::printf(" %s |", name.c_str());
    std::printf("\n|---|");
    // One separator for each photograph, after the one for the scale column; the count has to
    // match the headings above or the table breaks.
    for (std::size_t i = 0; i < photos.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const int scale : {1, 2, 3, 4, 6, 8, 12, 16}) {
        std::printf("| %d |", scale);
        for (const auto& [name, photo] : photos) {
            grptool::PackOptions dct{grptool::Codec::Dct, scale};
            // This record gives the size; the picture for the PSNR comes from packing the same
            // photograph with the same options and extracting it again. At 400x300 pixels, 30000
            // bytes are 2.00 bits a pixel.
            const auto record = grptool::buildRecord(photo, dct, error);
            const auto back = grptest::packAndExtract(photo, dct);
            std::printf(" %.2f dB, %zu B, %.2f bpp |", grptest::psnr(photo, *back), record->size(),
                        8.0 * static_cast<double>(record->size()) / (photo.width * photo.height));
        }
        std::printf("\n");
    }
    return 0;
}
