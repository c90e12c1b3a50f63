// DecodeLZ: the tile object for stored and LZ-coded tiles.
//
// LZ stream (at the tile's dataOffset in the record):
//   bytes 0-2  outputSize, 24-bit little-endian: the bytes the stream decodes to
//   byte  3    not read
//   bytes 4..  32-bit little-endian words of three kinds, each laid down at the
//              place where the decoder first needs it:
//     bit word   token flags, length codes and length extensions, read from
//                bit 31 down;
//     byte word  literal bytes and short-match distances, lowest byte first;
//     pair word  two 16-bit long-match descriptors, low half first.
// Tokens: 0 literal (one byte); 1 0 short match (distance byte b, distance
// 256 - b, then a 2-bit code, length code + 2); 1 1 long match (descriptor d:
// distance 8192 - (d & 0x1FFF), length (d >> 13) + 3). The largest code (3
// short, 7 long) is followed by a length extension: k 1-bits ended by a 0,
// then, for k > 0, k bits v, adding v + 1 to the length.
// Decoding runs while fewer than outputSize bytes are written; the last
// match is completed even where it passes outputSize.
//
// The decoder's files: decode_lz.cpp (sizes, stop messages), lz_fast_loop.cpp
// (the unchecked loop and its AVX2 build, chosen by common/cpu_features.h),
// lz_checked_loop.cpp (the checked loop that finishes every decode),
// match_copy.h (block moves and pattern copies of matches). Tile placement
// of stored and LZ pixels into the canvas is in put_tile.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_area.h"

namespace grp {

// Why an LZ stream stopped before its outputSize was reached.
enum class LzStop : std::uint8_t {
    None,                 // decoded in full
    OutputFull,           // a token would write past the tile's buffer
    DistanceBeforeStart,  // a match would copy from before the first output byte
    StreamPastEnd,        // a word lies past the end of the record
    ExtensionTooLong,     // a length extension of 32 or more 1 bits
};

[[nodiscard]] const char* describe(LzStop stop);

struct LzResult {
    std::size_t written = 0;  // bytes written, the last match included
    std::size_t outputSize = 0;
    LzStop stop = LzStop::None;
    // The stream's first `read` bytes are all that the decode depends on:
    // the head and every word fetched (past the end of the data when it
    // stopped there).
    std::size_t read = 0;
};

// Widens `count` Color15 words (low byte first) into blue, green, red
// bytes: the 15-bit rows of DecodeLZ::putTile.
void expandColor15Row(const std::uint8_t* source, std::uint8_t* target, std::size_t count);

class DecodeLZ {
  public:
    // The buffer holds width * height * 3 bytes, more than any pixel format
    // needs; it is the hard limit of the LZ output.
    DecodeLZ(std::int32_t width, std::int32_t height);
    // The same, with the first width * height * 3 bytes of `buffer` as the
    // pixel buffer (the whole of `buffer` if it is smaller), its bytes left
    // as they are.
    DecodeLZ(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer);
    // A copy would share the buffer of the original; a move takes it along.
    DecodeLZ(const DecodeLZ&) = delete;
    DecodeLZ& operator=(const DecodeLZ&) = delete;
    DecodeLZ(DecodeLZ&&) = default;
    DecodeLZ& operator=(DecodeLZ&&) = default;

    // width * height * 3 for a tile of this size (0 for a negative side).
    [[nodiscard]] static std::size_t bufferBytes(std::int32_t width, std::int32_t height);

    // Expands the stream into `output` (normally pixels()). Every word is
    // read from `data`, which runs from the stream's first byte to the end
    // of the record. Stops, keeping what was written, at the first token
    // that would break a bound. The first result.written bytes of `output`
    // are the stream's; the bytes after them may have been overwritten
    // (the block moves of literals and matches reach past their ends) and
    // are to be cleared or ignored. Nothing past the end of `output` is
    // touched.
    [[nodiscard]] LzResult decode(ByteView data, std::span<std::uint8_t> output) {
        return decode(data, output, SIZE_MAX);
    }
    [[nodiscard]] LzResult decode(ByteView data) { return decode(data, pixels, SIZE_MAX); }

    // The same, ending as soon as the first `wanted` bytes are written (the
    // rows of a tile that its image shows): the tokens from byte `wanted`
    // on are not decoded, so damage there goes unnoticed. Tokens before it
    // decode, stop and report exactly as in a whole decode; result.outputSize
    // is the stream's.
    [[nodiscard]] LzResult decode(ByteView data, std::span<std::uint8_t> output,
                                  std::size_t wanted);

    // Copies the tile's pixels (laid out as the record's pixelFormat) into the
    // canvas at (x, y) of the image g_imageWidth x g_imageHeight, clipped to
    // the image. Formats other than 0, 1 and 2 place nothing.
    void putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                 std::int32_t x, std::int32_t y, std::uint8_t format) const;
    // The same for the bytes of `part` only, a part of the placed area of a
    // width x height tile (on edges between pixels); nothing for a part
    // outside it.
    static void putTilePart(std::int32_t width, std::int32_t height,
                            std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                            std::int32_t x, std::int32_t y, std::uint8_t format,
                            const CanvasArea& part);

    // What putTile writes for a tile of this size at (x, y), given the
    // canvas's size and the source's: empty when it places nothing.
    [[nodiscard]] static CanvasArea placedArea(std::int32_t width, std::int32_t height,
                                               std::int32_t x, std::int32_t y, std::uint8_t format,
                                               std::size_t canvasSize, std::size_t sourceSize);

    [[nodiscard]] std::span<const std::uint8_t> tilePixels() const { return pixels; }

    // Bytes that putTile reads from its source for a tile of this size.
    [[nodiscard]] static std::uint64_t sourceBytes(std::uint8_t format, std::uint32_t width,
                                                   std::uint32_t height);

  private:
    // What decode() carries from token to token besides the bit reader.
    struct LzCursor {
        std::size_t readPos = 4;
        std::uint32_t byteWord = 0;
        int bytesLeft = 0;
        std::uint32_t pairWord = 0;
        bool pairToggle = false;
        std::size_t written = 0;
    };

    // Decodes tokens from the start of the stream while it has plenty of
    // words left, loading them without checks and literal runs and matches
    // in blocks. Returns the stop reason (cursor.written then says how far it
    // got), or nothing, with the cursor and the bit reader set, to hand the
    // rest over to the checked token loop.
    std::optional<LzStop> decodeFar(ByteView data, std::span<std::uint8_t> output,
                                    std::size_t outputSize, LzCursor& cursor);

    // The next n bits (1 <= n <= 31), the first read as the most significant.
    // Fetches the next bit word only when n exceeds bitsLeft.
    std::uint32_t getBits(int n, ByteView data, std::size_t& readPos);
    std::uint32_t fetchWord(ByteView data, std::size_t& readPos);

    std::uint32_t bitBuffer = 0;  // unread bits, left-aligned; lower bits 0
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitsLeft = 0;            // 0..31
    bool pastEnd = false;                 // a word was asked for beyond the data
    std::vector<std::uint8_t> ownPixels;  // empty when the buffer is borrowed
    std::span<std::uint8_t> pixels;
};

}  // namespace grp
