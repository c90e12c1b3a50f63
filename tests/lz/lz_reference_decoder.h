// The LZ decoder in its plainest form, one token and one bit read at a time,
// kept as the oracle that the optimised DecodeLZ::decode is checked against:
// same bytes written, same count, same stop reason, for any stream.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_view.h"
#include "lz/decode_lz.h"

namespace grptest {

[[nodiscard]] grp::LzResult referenceDecodeLz(grp::ByteView data, std::span<std::uint8_t> output);

}  // namespace grptest
