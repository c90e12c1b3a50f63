// Reading PNG files with libpng's transformations, every colour type and
// depth: palette PNGs keep their palette and indices (1, 2 and 4 bits
// unpacked to one index a pixel) with the alpha of their tRNS chunk; grey
// PNGs become grey levels of 8 bits (1, 2 and 4 bits scaled, as libpng
// widens them: a 1-bit 1 is 255), with their alpha or tRNS; RGB and RGBA
// PNGs become 8-bit colour with alpha. 16-bit samples are scaled to 8 bits
// (rounded); interlaced files are read whole. The sample values are taken
// as they are: gamma, colour profiles and the background chunk are not
// applied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "grptool/picture/picture.h"

namespace grptool {

[[nodiscard]] std::optional<SourcePicture> readPng(std::span<const std::uint8_t> file,
                                                   std::string& error);

}  // namespace grptool
