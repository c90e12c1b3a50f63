// BmpSave: writes the assembled canvas as an uncompressed BMP file, laid
// out as bmp_header.h describes: headers, for 16 or 256 colours that many
// palette entries widened from the Color15 words of the staged palette,
// then the rows bottom-up, each padded with zero bytes to a multiple of 4.
// 4-bit rows are (W + 1) / 2 canvas bytes, written as they stand: the
// placement keeps the left pixel of a pair in the low nibble, the file in the
// high one, so the caller exchanges the nibbles in the canvas first
// (exchangeNibbles; see leaveCanvasAsWritten in bmp/finished_image.h).
// 24-bit rows are 3 * W canvas bytes, written unchanged (blue, green, red).
// The file is the folder given + entry name + ".BMP"; grp2bmp's folder is
// g_outputDir (writeBmp).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "bmp/bmp_header.h"
#include "bmp/finished_image.h"
#include "common/byte_view.h"
#include "common/console.h"

namespace grp {

// How a file that cannot be created is told: grp2bmp's fixed line on the
// console's `out` and then (except on Windows) the error with the system's
// reason, or, for grptool, which speaks only its own messages, that error
// alone (on every system).
enum class FixedLines : std::uint8_t { Printed, Left };

class BmpSave {
  public:
    static constexpr std::size_t kMaxColours = 256;

    // The files go into `folder`: empty for the current one, otherwise with
    // its trailing separator.
    explicit BmpSave(std::string folder, FixedLines lines = FixedLines::Printed)
        : folder(std::move(folder)), lines(lines) {}

    // Copies up to 512 bytes (256 Color15 words, as stored) into the palette.
    void setPalette(ByteView source);

    // The file path for an entry name: the folder, the name, ".BMP".
    [[nodiscard]] static std::string pathFor(const std::string& folder,
                                             const std::string& entryName);

    // Writes a paletted file of 16 or 256 colours from the canvas, which holds
    // the image width x height (16 colours: nibbles exchanged
    // already, the left pixel in the high nibble). On failure the message is on
    // the console and, but for Refused (a warning), the run must end. A file
    // that cannot be created is told as FixedLines says. The file is written
    // whole or not at all (see output_file.h).
    [[nodiscard]] WriteStatus writeIndexed(const std::string& entryName, std::uint32_t width,
                                           std::uint32_t height, int colours,
                                           std::span<std::uint8_t> canvas, Console& console);
    // Writes a 24-bit file from the canvas.
    [[nodiscard]] WriteStatus writeRgb(const std::string& entryName, std::uint32_t width,
                                       std::uint32_t height, std::span<const std::uint8_t> canvas,
                                       Console& console);

    // The exchange of the two nibbles of every byte that turns 4-bit canvas
    // rows into BMP rows, in place.
    static void exchangeNibbles(std::span<std::uint8_t> imageBytes);

  private:
    std::string folder;
    FixedLines lines;
    // What precedes the pixel rows: header and up to 256 palette entries.
    std::array<std::uint8_t, kBmpMaxHeadSize> header{};
    // Up to 256 Color15 words, two bytes each, as they stand in the record.
    std::array<std::uint8_t, 2 * kMaxColours> palette{};
};

// The BMP file of a finished image, in `folder`: leaves the canvas as
// written, tells a name that is not Shift-JIS (tellNameNotShiftJis), then
// writes a paletted or 24-bit file; a file that cannot be created is told as
// `lines` says.
[[nodiscard]] WriteStatus writeBmpIn(const std::string& folder, const FinishedImage& image,
                                     Console& console, FixedLines lines);

// The BMP files of grp2bmp: g_outputDir + entry name + ".BMP", with its fixed
// lines.
[[nodiscard]] WriteStatus writeBmp(const FinishedImage& image, Console& console);

}  // namespace grp
