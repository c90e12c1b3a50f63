// The hashes of a manifest (archive/manifest.h): FNV-1a with 64 bits, over a
// record's bytes and over a picture's pixels, written as 16 lowercase
// hexadecimal digits.
//
// FNV-1a 64: start from the offset basis 0xcbf29ce484222325; for each byte,
// exclusive-or it into the hash, then multiply by the prime 0x100000001b3
// modulo 2^64.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "grptool/picture/picture.h"

namespace grptool {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325u;

// FNV-1a 64 of `bytes`, going on from `hash`.
[[nodiscard]] std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes,
                                    std::uint64_t hash = kFnvOffsetBasis);

// The hash of what a picture shows: its width and height as 4-byte
// little-endian numbers, then red, green and blue of every pixel, rows from
// the top. A paletted picture hashes as the colours its indices show, so a
// picture saved again with its palette in another order hashes the same.
[[nodiscard]] std::uint64_t pixelHash(const Picture& picture);

// 16 lowercase hexadecimal digits.
[[nodiscard]] std::string hashText(std::uint64_t hash);

}  // namespace grptool
