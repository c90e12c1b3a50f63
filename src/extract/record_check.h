// The bounds an image record must keep before any of it is decoded.
#pragma once

#include <optional>
#include <string>

#include "common/byte_view.h"
#include "extract/image_record.h"

namespace grp {

// What is wrong with a record that cannot be extracted, in words, or nothing:
// a tile table, palette or tile data outside the record, an image that does
// not fit the canvas in its layout, a tile larger than any image. Checked
// before any tile touches the canvas, so that a refused record leaves it as
// it was.
[[nodiscard]] std::optional<std::string> recordDamage(const ImageHeader& header, ByteView record);

// The same for a record whose header is yet to be read: a record shorter than
// its header is damaged too.
[[nodiscard]] std::optional<std::string> recordDamage(ByteView record);

}  // namespace grp
