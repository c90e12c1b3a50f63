// A plain DCT tile encoder for benchmark input: floating-point forward
// transform, colour conversion that inverts the decoder's, 2x2 averaged
// chroma, and the stream written by the test DCT stream writer.
#pragma once

#include <cstdint>

#include "photo.h"

namespace grpbench {

// Tile data (8-byte header and bit stream) for a photo whose width and
// height are multiples of 16; version 3 (differential DC).
[[nodiscard]] Bytes encodeDctTile(const Photo& photo, std::uint8_t quantScale);

}  // namespace grpbench
