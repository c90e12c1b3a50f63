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

// The longest path the Open dialog (or the prompt standing in for it)
// hands back. The prompt keeps no more of a line than this and a pair of
// quotes around it: a longer path is refused as soon as one byte more is
// read, whatever the length of the line, so its memory is bounded.
inline constexpr std::size_t kMaxChosenPath = 255;

}  // namespace grp
