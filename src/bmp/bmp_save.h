// BmpSave: writes the assembled canvas as an uncompressed BMP file, laid
// out as bmp_header.h describes: headers, for 16 or 256 colours that many
// palette entries widened from the Color15 words of the staged palette,
// then the rows bottom-up, each padded with zero bytes to a multiple of 4.
// 4-bit rows are (W + 1) / 2 canvas bytes, written as they stand: the
// placement keeps the left pixel of a pair in the low nibble, the file in the
// high one, so the caller exchanges the nibbles in the canvas first
// (exchangeNibbles; see leaveCanvasAsWritten in extract/graph_extractor.h).
// 24-bit rows are 3 * W canvas bytes, written unchanged (blue, green, red).
// The file is g_outputDir + entry name + ".BMP".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "bmp/bmp_header.h"
#include "common/byte_view.h"
#include "common/console.h"

namespace grp {

enum class WriteStatus : std::uint8_t {
    Written,
    NotCreated,  // the file could not be created: nothing was written
    Refused,     // the name takes no file (too long for the file system, or
                 // a folder, pipe or device has it): warned, nothing written
    Failed,      // anything else went wrong
};

class BmpSave {
  public:
    static constexpr std::size_t kMaxColours = 256;

    // Copies up to 512 bytes (256 Color15 words, as stored) into the palette.
    void setPalette(ByteView source);

    // The file path for an entry name: g_outputDir, the name, ".BMP".
    [[nodiscard]] static std::string pathFor(const std::string& entryName);

    // Writes a paletted file of 16 or 256 colours from the canvas, which holds
    // the image g_imageWidth x g_imageHeight (16 colours: nibbles exchanged
    // already, the left pixel in the high nibble). On failure the message is on
    // the console and, but for Refused (a warning), the run must end. A file
    // that cannot be created is the fixed line on `out` and, except on
    // Windows, the system's reason on `err`. The file is written whole or not
    // at all (see output_file.h).
    [[nodiscard]] WriteStatus writeIndexed(const std::string& entryName, int colours,
                                           std::span<std::uint8_t> canvas, Console& console);
    // Writes a 24-bit file from the canvas.
    [[nodiscard]] WriteStatus writeRgb(const std::string& entryName,
                                       std::span<const std::uint8_t> canvas, Console& console);

    // The exchange of the two nibbles of every byte that turns 4-bit canvas
    // rows into BMP rows, in place.
    static void exchangeNibbles(std::span<std::uint8_t> imageBytes);

  private:
    // What precedes the pixel rows: header and up to 256 palette entries.
    std::array<std::uint8_t, kBmpMaxHeadSize> header{};
    // Up to 256 Color15 words, two bytes each, as they stand in the record.
    std::array<std::uint8_t, 2 * kMaxColours> palette{};
};

}  // namespace grp
