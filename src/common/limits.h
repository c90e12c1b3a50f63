// Sizes of the run's work buffers and the bounds that follow from them.
// Every size the archive can claim is checked against these before use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

// The canvas that every image is assembled in: 0x71000 bytes, the size the
// extractor has always used. An image whose layout does not fit is refused.
inline constexpr std::size_t kCanvasSize = 0x71000;  // 462,848

// The buffer an image record is read into; no record may be larger.
inline constexpr std::size_t kRecordBufferSize = 1'176'320;

// The buffer the archive directory is read into, header included.
inline constexpr std::size_t kDirectoryBufferSize = 0x8000;  // 32,768

// The GrpHeader in front of the entry table.
inline constexpr std::size_t kGrpHeaderSize = 8;
inline constexpr std::size_t kGrpEntrySize = 12;

// The most pixels any image in the canvas can have: a 16-colour image keeps
// two pixels per byte. A tile with more pixels than this cannot be shown by
// any image, so its buffer (three bytes a pixel) is refused rather than
// allocated: this keeps one tile's memory and decode time bounded.
inline constexpr std::uint64_t kMaxTilePixels = 2 * kCanvasSize;

// The decoding work of one record: its tiles are decoded in order while
// their work (DCT macroblocks read, LZ bytes written; tiles on one stream
// and of one size counted once) stays within this many times what a record
// of its kind and size can need, and the tiles from the first that would
// pass it are not decoded (a warning). What a record can need
// (TileKind::workNeeded): a DCT record its picture's macroblocks and as many
// as its bytes can code (28 bits the cheapest); an LZ record its picture's
// bytes once for each of its tiles, and a byte for each of its own. An
// encoder's record needs no more than that: every DCT macroblock read is
// coded in its tile's own stream, and an LZ tile of an encoder lies in its
// picture (those of grptool pack --overlap reach at most to its end), 4-bit
// ones a pixel past an odd picture's edge. Twice that leaves the encoders
// room; a record of 255 DCT tiles on one stream, each a column narrower
// than the last and reading the whole of it, asked for 168 times it.
inline constexpr std::uint64_t kWorkBoundFactor = 2;

// The longest path the Open dialog (or the prompt standing in for it)
// hands back.
inline constexpr std::size_t kMaxChosenPath = 255;
// The most of a line the prompt keeps: the longest form a path within the
// limit can be pasted in, a file URI of the local host ("file://localhost")
// with every byte written %XX, in a pair of quotes. A longer line is refused
// as soon as one byte more is read, whatever its length, so its memory is
// bounded.
inline constexpr std::size_t kMaxChosenLine = 16 + 3 * kMaxChosenPath + 2;

}  // namespace grp
