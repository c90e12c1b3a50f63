// The file an extracted image becomes, made in memory: for standard output,
// where it must be byte for byte what `extract` puts in a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bmp/finished_image.h"
#include "grptool/picture/picture.h"

namespace grptool {

// The BMP file that grp2bmp's writer (BmpSave) makes of the image, width x
// height at the start of the canvas, by the same header and row writers
// (bmp/bmp_header.h): a 4-bit or 8-bit file with the image's 16 or 256
// colours, or a 24-bit one, every row the canvas bytes as they stand (the
// odd nibble of a 4-bit row too) with zero padding. A 16-colour canvas must
// already be nibble-exchanged. Nothing, with `error` set, when the image
// does not fit the canvas.
[[nodiscard]] std::optional<Bytes> bmpFileBytes(const grp::FinishedImage& image,
                                                std::uint32_t width, std::uint32_t height,
                                                std::string& error);

}  // namespace grptool
