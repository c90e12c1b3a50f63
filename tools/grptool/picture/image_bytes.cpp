/*
 * Lays out an extracted canvas as a whole BMP file in memory: the colour count picks the layout,
 * layout and size give the shape, and header and rows both follow that shape.
 */
#include "grptool/picture/image_bytes.h"

#include <array>

#include "bmp/bmp_header.h"
#include "common/canvas_layout.h"

namespace grptool {

std::optional<Bytes> bmpFileBytes(const grp::FinishedImage& image, std::uint32_t width,
                                  std::uint32_t height, std::string& error) {
    // 0 colours stands for a 24-bit canvas, which needs no palette.
    const bool indexed = image.colours != 0;
    if (indexed && image.colours != 16 && image.colours != 256) {
        error = "the image does not fit the canvas";
        return std::nullopt;
    }
    const grp::CanvasLayout layout = !indexed              ? grp::CanvasLayout::Rgb24
                                     : image.colours == 16 ? grp::CanvasLayout::Nibbles4
                                                           : grp::CanvasLayout::Bytes8;
    const grp::BmpShape shape = grp::bmpShape(layout, width, height);
    // A canvas larger than the rows need is accepted; a smaller one is refused before it is handed
    // on.
    if (shape.rowBytes * height > image.canvas.size()) {
        error = "the image does not fit the canvas";
        return std::nullopt;
    }
    std::array<std::uint8_t, grp::kBmpMaxHeadSize> header{};
    return grp::bmpFileInMemory(
        grp::writeBmpHeader(header, shape, grp::widenPalette(image.palette, shape.colours)),
        image.canvas, shape);
}

}  // namespace grptool
