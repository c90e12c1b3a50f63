// What a record is made of besides its pixels: the header's fields, each
// tile's rectangle and the stream it reads, the palette, and each DCT tile's
// scale and version. It is read from a record (layoutOfRecord), written into
// a manifest (manifest.h), and is the frame that a picture is encoded into
// (encodeRecord), so that an edited picture goes back into a record of the
// same kind with the same tiles: the pixels that no tile covers show what the
// previous picture left, so other tiles would show other pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "extract/image_record.h"
#include "grptool/picture/picture.h"

namespace grptool {

struct LayoutTile {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    // The tiles of a record that read the same data (one data offset) have
    // the same number; streams are numbered from 0 as the tiles meet them.
    std::uint32_t stream = 0;
    // A DCT tile's header: the quantiser scale (byte 4) and the version
    // (byte 6; below 3 the DC is a fixed field).
    std::uint8_t dctScale = 0, dctVersion = 3;
    friend bool operator==(const LayoutTile&, const LayoutTile&) = default;
};

struct RecordLayout {
    std::uint16_t width = 0, height = 0;
    std::uint8_t pixelFormat = 0;
    std::uint8_t compression = 0;  // the header's byte: 0 stored, 1 DCT, 2 to 255 LZ
    std::uint8_t skipFlag = 0;
    // The Color15 words as stored (bit 15 too): 16 for a 4-bit and 256 for an
    // 8-bit record; none for other formats and for DCT records.
    std::vector<std::uint16_t> palette;
    std::vector<LayoutTile> tiles;  // at most 255

    [[nodiscard]] grp::Compression codec() const;
    // How its picture stands in the canvas; nothing for a pixel format that
    // places nothing.
    [[nodiscard]] std::optional<grp::CanvasLayout> canvasLayout() const;
    // The skip rule, as extraction reads it from the header.
    [[nodiscard]] bool skipped() const;
    friend bool operator==(const RecordLayout&, const RecordLayout&) = default;
};

// The layout of a record that passes the record check; nothing for one that
// does not.
[[nodiscard]] std::optional<RecordLayout> layoutOfRecord(grp::ByteView record);

// "4-bit stored, 8 tiles": the picture's format, the codec and the tiles.
[[nodiscard]] std::string layoutText(const RecordLayout& layout);

// The picture as a record of a layout shows it: every colour through its
// Color15 word (toColor15, widened again as extraction widens it), but for
// DCT records, which show 24-bit colour. A picture that differs from what
// an entry shows only below what its record holds is the same picture.
[[nodiscard]] Picture asRecordShows(const Picture& picture, bool dct);

// A picture's colours as indices into a palette of Color15 words. A colour
// fits when its Color15 word (toColor15; bit 15 is no colour) is an entry's:
// it takes the first such entry, but a paletted picture's index i stays i
// where entry i of both palettes has that word (so duplicate entries keep
// their pixels). `outside` counts the distinct words that no entry has; with
// `nearest` those take the entry whose colour, as extraction shows it, is
// nearest (the least sum of squared differences; the first of equals),
// otherwise `picture` is nothing.
struct PaletteFit {
    std::optional<Picture> picture;
    std::size_t outside = 0;
};
[[nodiscard]] PaletteFit fitToPalette(const Picture& picture,
                                      std::span<const std::uint16_t> palette, bool nearest);

// The record of `layout` holding `picture`, of the layout's size: palette
// indices below the palette's size for pixel formats 0 and 1 (as
// fitToPalette gives them), any picture for 15-bit and DCT records; none is
// read for a pixel format that places nothing, and without one (nullptr)
// every pixel is 0, for a record whose pixels never show. The record is laid out as
// buildRecord lays one out (archive_writer.h): the header's fields, the
// table, the palette, then each stream in the order the tiles meet them.
// Each tile holds the picture's pixels where extraction places it (a 4-bit
// tile at an odd x at x - 1); its pixels outside the picture repeat the last
// column and row. Tiles of one stream and size share one stream when the
// pixels each of them shows agree (those that a later tile covers do not
// show), and get one each otherwise. Nothing, with `error` saying why, when
// the layout breaks a bound of the record check, the picture is of another
// size, or the record grows past the record buffer.
[[nodiscard]] std::optional<Bytes> encodeRecord(const RecordLayout& layout, const Picture* picture,
                                                std::string& error);

}  // namespace grptool
