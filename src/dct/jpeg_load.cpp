#include "dct/jpeg_load.h"

namespace grp {

JpegLoad::JpegLoad(std::int32_t width, std::int32_t height)
    : width(width),
      height(height),
      pixels(static_cast<std::size_t>(width < 0 ? 0 : width) *
             static_cast<std::size_t>(height < 0 ? 0 : height) * 3) {}

DctResult JpegLoad::decode(ByteView, std::span<std::uint8_t>) { return {}; }

void JpegLoad::putTile(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::int32_t,
                       std::int32_t) const {}

}  // namespace grp
