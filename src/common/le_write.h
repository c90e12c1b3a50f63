// Little-endian numbers written as bytes: every number the project writes
// (the archive's directory and records, the LZ and DCT streams, the BMP
// headers) is stored least significant byte first, whatever the machine.
// The reading side is ByteView (byte_view.h).
//
// put16le, put24le and put32le write the low 16, 24 or 32 bits of `value`:
//   - at offset `at` of a span, which must hold the whole field (a field
//     that does not fit throws std::out_of_range and writes nothing);
//   - or at the end of a byte vector, which grows by the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace grp {
namespace le_write_detail {

inline void put(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value,
                std::size_t count) {
    if (at > out.size() || count > out.size() - at) {
        throw std::out_of_range("little-endian field past the end of its buffer");
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline void append(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace le_write_detail

inline void put16le(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
    le_write_detail::put(out, at, value, 2);
}
inline void put24le(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
    le_write_detail::put(out, at, value, 3);
}
inline void put32le(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
    le_write_detail::put(out, at, value, 4);
}

inline void put16le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    le_write_detail::append(out, value, 2);
}
inline void put24le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    le_write_detail::append(out, value, 3);
}
inline void put32le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    le_write_detail::append(out, value, 4);
}

}  // namespace grp
