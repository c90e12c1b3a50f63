// Writing PNG files, with libpng's simplified writer: the one encoder of
// extract --png and of the gallery's pictures and thumbnails.
#pragma once

#include <optional>
#include <string>

#include "grptool/picture/picture.h"

namespace grptool {

// PNG bytes of a picture: paletted pictures as a palette PNG (4-bit for up
// to 16 colours, 8-bit beyond), others as 8-bit RGB. Nothing, with `error`
// saying why, when libpng refuses the picture.
[[nodiscard]] std::optional<Bytes> encodePng(const Picture& picture, std::string& error);

}  // namespace grptool
