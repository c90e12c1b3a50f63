#include "grptool/archive/record_layout.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "common/color15.h"
#include "common/le_write.h"
#include "common/limits.h"
#include "dct/dct_encoder.h"
#include "extract/record_check.h"
#include "grptool/archive/archive_writer.h"
#include "grptool/archive/entry_details.h"
#include "lz/decode_lz.h"
#include "lz/lz_encoder.h"

namespace grptool {
namespace {

using grp::put16le;
using grp::put24le;
using std::to_string;

constexpr std::uint8_t kNoTile = 0xFF;  // a record has at most 255 tiles: 0 to 254

// The picture's pixels as the record's tiles hold them, one number a pixel:
// a palette index, a Color15 word, or blue, green and red in the low three
// bytes (DCT).
class TileSource {
  public:
    TileSource(const RecordLayout& layout, const Picture& picture)
        : layout(layout),
          picture(picture),
          dct(layout.codec() == grp::Compression::Dct),
          nibbles(layout.canvasLayout() == grp::CanvasLayout::Nibbles4) {}

    // The pixel at (x, y), the last column and row repeated past them; 0
    // for a picture without pixels, and for the columns of a 4-bit tile
    // past the picture (the nibble that ends an odd row among them), as
    // pack writes them.
    [[nodiscard]] std::uint32_t at(std::uint64_t x, std::uint64_t y) const {
        if (picture.width == 0 || picture.height == 0) return 0;
        if (nibbles && x >= picture.width) return 0;
        const auto cx = static_cast<std::uint32_t>(std::min<std::uint64_t>(x, picture.width - 1));
        const auto cy = static_cast<std::uint32_t>(std::min<std::uint64_t>(y, picture.height - 1));
        if (!dct && layout.pixelFormat < 2) {
            return picture.pixels[std::size_t{cy} * picture.width + cx];
        }
        const Rgb c = picture.colourAt(cx, cy);
        if (!dct) return toColor15(c);
        return std::uint32_t{c.blue} | std::uint32_t{c.green} << 8 | std::uint32_t{c.red} << 16;
    }

  private:
    const RecordLayout& layout;
    const Picture& picture;
    bool dct, nibbles;
};

// Where a tile's pixels land: the picture's column of its first pixel (a
// 4-bit tile at an odd x lands at x - 1, since no byte is split), the pixel
// columns it holds (a 4-bit row is whole bytes: an odd last column is not
// held), and the columns and rows of the picture it writes.
struct Footprint {
    std::uint32_t left = 0, columns = 0;
    std::uint32_t shownRight = 0, shownBottom = 0;  // exclusive; left and y are the starts
};

Footprint footprintOf(const RecordLayout& layout, const LayoutTile& tile) {
    const bool nibbles = layout.canvasLayout() == grp::CanvasLayout::Nibbles4;
    Footprint f;
    f.left = nibbles ? tile.x / 2u * 2u : tile.x;
    f.columns = nibbles ? tile.width / 2u * 2u : tile.width;
    f.shownRight = std::min<std::uint32_t>(f.left + f.columns, layout.width);
    f.shownBottom = std::min<std::uint32_t>(std::uint32_t{tile.y} + tile.height, layout.height);
    return f;
}

// Which tile writes each pixel of the picture last, and so shows there.
std::vector<std::uint8_t> ownersOf(const RecordLayout& layout) {
    std::vector<std::uint8_t> owner(std::size_t{layout.width} * layout.height, kNoTile);
    if (!layout.canvasLayout()) return owner;
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const LayoutTile& tile = layout.tiles[i];
        const Footprint f = footprintOf(layout, tile);
        for (std::uint32_t y = tile.y; y < f.shownBottom; ++y) {
            const auto row =
                owner.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * layout.width);
            if (f.left < f.shownRight) {
                std::fill(row + f.left, row + f.shownRight, static_cast<std::uint8_t>(i));
            }
        }
    }
    return owner;
}

// The pixels of one stream (tile pixel columns x rows, one number each)
// and the tiles that read it: each tile shows the pixels of the picture
// that it owns, so a tile joins only where those agree with what the
// stream's other tiles show. The pixels that no tile of it shows are those
// under its first tile.
class StreamPixels {
  public:
    StreamPixels(const RecordLayout& layout, const TileSource& source,
                 const std::vector<std::uint8_t>& owner, std::size_t first)
        : layout(layout), source(source), owner(owner) {
        const LayoutTile& tile = layout.tiles[first];
        const Footprint f = footprintOf(layout, tile);
        columns = f.columns;
        pixels.resize(std::size_t{columns} * tile.height);
        shown.assign(pixels.size(), false);
        for (std::size_t j = 0; j < tile.height; ++j) {
            for (std::size_t i = 0; i < columns; ++i) {
                pixels[j * columns + i] = source.at(f.left + i, tile.y + j);
            }
        }
        tiles.push_back(first);
        add(first, true);
    }

    // Tile `index` (of the stream's size) joins when what it shows agrees.
    bool join(std::size_t index) {
        if (!add(index, false)) return false;
        add(index, true);
        tiles.push_back(index);
        return true;
    }

    std::vector<std::uint32_t> pixels;
    std::vector<std::size_t> tiles;

  private:
    // Checks (or, with `apply`, takes) what tile `index` shows.
    bool add(std::size_t index, bool apply) {
        if (owner.empty()) return true;  // a record that shows no pixels
        const LayoutTile& tile = layout.tiles[index];
        const Footprint f = footprintOf(layout, tile);
        for (std::uint32_t y = tile.y; y < f.shownBottom; ++y) {
            for (std::uint32_t x = f.left; x < f.shownRight; ++x) {
                if (owner[std::size_t{y} * layout.width + x] != index) continue;
                const std::size_t at = std::size_t{y - tile.y} * columns + (x - f.left);
                const std::uint32_t value = source.at(x, y);
                if (!apply) {
                    if (shown[at] && pixels[at] != value) return false;
                    continue;
                }
                shown[at] = true;
                pixels[at] = value;
            }
        }
        return true;
    }

    const RecordLayout& layout;
    const TileSource& source;
    const std::vector<std::uint8_t>& owner;
    std::uint32_t columns = 0;
    std::vector<bool> shown;
};

// A stream's pixels in the bytes that the tile's kind holds: rows of
// palette indices (two a byte for 4-bit, the left one low), Color15 words,
// or blue, green, red for DCT.
Bytes pixelBytes(const RecordLayout& layout, const std::vector<std::uint32_t>& pixels) {
    Bytes out;
    if (layout.codec() == grp::Compression::Dct) {
        out.reserve(3 * pixels.size());
        for (const std::uint32_t p : pixels) {
            out.insert(out.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p >> 16)});
        }
        return out;
    }
    switch (layout.pixelFormat) {
        case 0:
            // Rows of an even number of pixels.
            for (std::size_t at = 0; at + 1 < pixels.size(); at += 2) {
                out.push_back(
                    static_cast<std::uint8_t>((pixels[at] & 0x0F) | (pixels[at + 1] & 0x0F) << 4));
            }
            break;
        case 1:
            for (const std::uint32_t p : pixels) out.push_back(static_cast<std::uint8_t>(p));
            break;
        case 2:
            for (const std::uint32_t p : pixels) put16le(out, p);
            break;
        default: break;  // a format that places nothing holds no pixels
    }
    return out;
}

std::string checkLayout(const RecordLayout& layout) {
    if (layout.tiles.size() > 255) {
        return "it has " + to_string(layout.tiles.size()) +
               " tiles, more than the 255 a record holds";
    }
    const bool dct = layout.codec() == grp::Compression::Dct;
    const std::size_t wanted = dct                       ? 0
                               : layout.pixelFormat == 0 ? 16
                               : layout.pixelFormat == 1 ? 256
                                                         : 0;
    if (layout.palette.size() != wanted) {
        return "its palette has " + to_string(layout.palette.size()) + " colours, and " +
               (dct ? "a DCT record"
                : layout.pixelFormat <= 2
                    ? "a " + formatName(layout.pixelFormat) + " record"
                    : "a record of pixel format " + to_string(layout.pixelFormat)) +
               " holds " + (wanted == 0 ? "none" : to_string(wanted));
    }
    if (const auto canvas = layout.canvasLayout();
        canvas && !grp::fitsCanvas(*canvas, layout.width, layout.height)) {
        return "its picture " + to_string(layout.width) + "x" + to_string(layout.height) +
               " needs " + to_string(grp::canvasImageBytes(*canvas, layout.width, layout.height)) +
               " bytes of the " + to_string(grp::kCanvasSize) + "-byte canvas";
    }
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const LayoutTile& t = layout.tiles[i];
        if (std::uint64_t{t.width} * t.height > grp::kMaxTilePixels) {
            return "tile " + to_string(i) + " of " + to_string(t.width) + "x" +
                   to_string(t.height) + " has more than the " + to_string(grp::kMaxTilePixels) +
                   " pixels any picture can show";
        }
    }
    return {};
}

}  // namespace

grp::Compression RecordLayout::codec() const {
    return compression == 0   ? grp::Compression::Stored
           : compression == 1 ? grp::Compression::Dct
                              : grp::Compression::Lz;
}

std::optional<grp::CanvasLayout> RecordLayout::canvasLayout() const {
    if (codec() == grp::Compression::Dct) return grp::CanvasLayout::Rgb24;
    return grp::layoutOfPixelFormat(pixelFormat);
}

bool RecordLayout::skipped() const {
    return skipFlag != 0 || ((width & 0xFF) == 0x10 && height == 0);
}

std::optional<RecordLayout> layoutOfRecord(grp::ByteView record) {
    const auto check = grp::checkRecord(record);
    const grp::CheckedRecord* checked = check.value();
    if (!checked) return std::nullopt;
    const grp::ImageHeader& h = checked->header();
    RecordLayout layout{h.width, h.height, h.pixelFormat, h.compressionByte, h.skipFlag, {}, {}};
    const grp::ByteView palette = checked->palette();
    for (std::size_t at = 0; at + 1 < palette.size(); at += 2) {
        layout.palette.push_back(*palette.u16le(at));
    }
    std::map<std::uint32_t, std::uint32_t> streams;
    for (const grp::CheckedTile& tile : checked->tiles()) {
        const grp::TileEntry& e = tile.entry;
        const auto stream =
            streams.emplace(e.dataOffset, static_cast<std::uint32_t>(streams.size())).first->second;
        LayoutTile t{e.x, e.y, e.width, e.height, stream, 0, 3};
        if (checked->compression() == grp::Compression::Dct) {
            // The record check holds a DCT tile's 8-byte header inside it.
            t.dctScale = tile.data.u8(4).value_or(0);
            t.dctVersion = tile.data.u8(6).value_or(0);
        }
        layout.tiles.push_back(t);
    }
    return layout;
}

std::string layoutText(const RecordLayout& layout) {
    const std::string format =
        layout.codec() == grp::Compression::Dct ? "24-bit" : formatName(layout.pixelFormat);
    return format + " " + codecName(layout.codec()) + ", " + to_string(layout.tiles.size()) +
           (layout.tiles.size() == 1 ? " tile" : " tiles");
}

Picture asRecordShows(const Picture& picture, bool dct) {
    if (dct) return picture;
    const auto widened = [](const Rgb& c) {
        const grp::Bgr w = grp::expandColor15(toColor15(c));
        return Rgb{w.red, w.green, w.blue};
    };
    Picture shown = picture;
    for (Rgb& c : shown.palette) c = widened(c);
    if (!shown.paletted()) {
        for (std::size_t at = 0; at + 2 < shown.pixels.size(); at += 3) {
            const Rgb c = widened({shown.pixels[at], shown.pixels[at + 1], shown.pixels[at + 2]});
            shown.pixels[at] = c.red;
            shown.pixels[at + 1] = c.green;
            shown.pixels[at + 2] = c.blue;
        }
    }
    return shown;
}

PaletteFit fitToPalette(const Picture& picture, std::span<const std::uint16_t> palette,
                        bool nearest) {
    std::map<std::uint16_t, std::uint8_t> firstOf;
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        firstOf.emplace(static_cast<std::uint16_t>(palette[i] & 0x7FFF),
                        static_cast<std::uint8_t>(i));
    }
    // The entry each colour of the picture takes (by its Color15 word).
    std::map<std::uint16_t, std::optional<std::uint8_t>> taken;
    PaletteFit fit;
    auto entryFor = [&](std::uint16_t word) -> std::optional<std::uint8_t> {
        if (const auto it = taken.find(word); it != taken.end()) return it->second;
        std::optional<std::uint8_t> entry;
        if (const auto it = firstOf.find(word); it != firstOf.end()) {
            entry = it->second;
        } else {
            ++fit.outside;
            if (nearest && !palette.empty()) {
                const grp::Bgr want = grp::expandColor15(word);
                std::uint32_t best = UINT32_MAX;
                for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
                    const grp::Bgr c = grp::expandColor15(palette[i]);
                    const auto d = [](int a, int b) {
                        return static_cast<std::uint32_t>((a - b) * (a - b));
                    };
                    const std::uint32_t distance =
                        d(c.red, want.red) + d(c.green, want.green) + d(c.blue, want.blue);
                    if (distance < best) {
                        best = distance;
                        entry = static_cast<std::uint8_t>(i);
                    }
                }
            }
        }
        taken.emplace(word, entry);
        return entry;
    };
    Picture out{picture.width, picture.height, {}, {}};
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        const grp::Bgr c = grp::expandColor15(palette[i]);
        out.palette.push_back({c.red, c.green, c.blue});
    }
    out.pixels.reserve(std::size_t{picture.width} * picture.height);
    bool complete = true;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t at = std::size_t{y} * picture.width + x;
            const std::uint16_t word = toColor15(picture.colourAt(x, y));
            if (picture.paletted()) {
                const std::uint8_t index = picture.pixels[at];
                if (index < palette.size() && (palette[index] & 0x7FFF) == word) {
                    out.pixels.push_back(index);
                    continue;
                }
            }
            const auto entry = entryFor(word);
            complete = complete && entry.has_value();
            out.pixels.push_back(entry.value_or(0));
        }
    }
    if (complete) fit.picture = std::move(out);
    return fit;
}

std::optional<Bytes> encodeRecord(const RecordLayout& layout, const Picture* picture,
                                  std::string& error) {
    if (std::string problem = checkLayout(layout); !problem.empty()) {
        error = std::move(problem);
        return std::nullopt;
    }
    const auto canvas = layout.canvasLayout();
    const bool dct = layout.codec() == grp::Compression::Dct;
    const Picture none;
    if (!canvas || picture == nullptr) picture = &none;
    if (picture != &none && (picture->width != layout.width || picture->height != layout.height)) {
        error = "the picture is " + to_string(picture->width) + "x" + to_string(picture->height) +
                " and its record " + to_string(layout.width) + "x" + to_string(layout.height);
        return std::nullopt;
    }
    const bool indexed = !dct && layout.pixelFormat < 2;
    if (indexed && picture != &none && picture->width != 0 && picture->height != 0 &&
        (!picture->paletted() ||
         std::any_of(picture->pixels.begin(), picture->pixels.end(),
                     [&](std::uint8_t index) { return index >= layout.palette.size(); }))) {
        error = "the picture holds an index beyond its record's palette";
        return std::nullopt;
    }
    const TileSource source(layout, *picture);

    const std::size_t tableEnd = grp::kImageHeaderSize + grp::kTileEntrySize * layout.tiles.size();
    Bytes record(tableEnd, 0);
    put16le(record, 0, layout.width);
    put16le(record, 2, layout.height);
    record[4] = static_cast<std::uint8_t>(layout.tiles.size());
    record[5] = layout.skipFlag;
    record[7] = layout.pixelFormat;
    record[15] = layout.compression;
    if (!layout.palette.empty()) {
        put24le(record, 8, static_cast<std::uint32_t>(tableEnd));
        for (const std::uint16_t word : layout.palette) put16le(record, word);
    }

    // Tiles of one stream and size, in table order, each group cut into as
    // few streams as the pixels they show allow (one, when they agree). A
    // tile tries the first few streams of its group only (an edit parts a
    // tile or two), so that the streams held open, and their memory, stay
    // bounded whatever the layout; each is encoded once it is complete.
    constexpr std::size_t kOpenStreams = 16;
    std::map<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>, std::vector<std::size_t>>
        groups;
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const LayoutTile& t = layout.tiles[i];
        groups[{t.stream, t.width, t.height}].push_back(i);
    }
    const std::vector<std::uint8_t> owner = canvas ? ownersOf(layout) : std::vector<std::uint8_t>{};
    std::vector<std::size_t> streamOf(layout.tiles.size());
    std::vector<Bytes> data;  // one a stream
    std::size_t dataBytes = 0;
    const auto encode = [&](const StreamPixels& stream) {
        const LayoutTile& tile = layout.tiles[stream.tiles.front()];
        const Bytes raw = pixelBytes(layout, stream.pixels);
        Bytes coded =
            dct ? grp::encodeDctTile(raw, tile.width, tile.height, tile.dctScale, tile.dctVersion)
            : layout.codec() == grp::Compression::Stored ? raw
                                                         : grp::encodeLz(raw);
        dataBytes += coded.size();
        for (const std::size_t index : stream.tiles) streamOf[index] = data.size();
        data.push_back(std::move(coded));
        return record.size() + dataBytes <= grp::kRecordBufferSize;
    };
    bool fits = true;
    for (const auto& [key, group] : groups) {
        std::vector<StreamPixels> open;
        for (const std::size_t index : group) {
            if (!fits) break;
            bool joined = false;
            for (StreamPixels& stream : open) {
                joined = stream.join(index);
                if (joined) break;
            }
            if (joined) continue;
            if (open.size() < kOpenStreams) {
                open.emplace_back(layout, source, owner, index);
            } else {
                fits = encode(StreamPixels(layout, source, owner, index));
            }
        }
        for (const StreamPixels& stream : open) fits = fits && encode(stream);
        if (!fits) {
            error = "the record grows past " + to_string(grp::kRecordBufferSize) +
                    " bytes, the most an archive record may hold";
            return std::nullopt;
        }
    }
    // The streams laid down in the order the tiles meet them.
    std::vector<std::optional<std::uint32_t>> dataOffset(data.size());
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const std::size_t k = streamOf[i];
        if (dataOffset[k]) continue;
        dataOffset[k] = static_cast<std::uint32_t>(record.size());
        record.insert(record.end(), data[k].begin(), data[k].end());
        data[k] = {};
    }
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const LayoutTile& t = layout.tiles[i];
        const std::size_t entry = grp::kImageHeaderSize + grp::kTileEntrySize * i;
        put16le(record, entry, t.width);
        put16le(record, entry + 2, t.height);
        put16le(record, entry + 4, t.x);
        put16le(record, entry + 6, t.y);
        put24le(record, entry + 8, *dataOffset[streamOf[i]]);
    }
    const auto check = grp::checkRecord(grp::ByteView(record));
    if (!check.value()) {
        error = "its record would be damaged: " + grp::describe(check.damage());
        return std::nullopt;
    }
    return record;
}

}  // namespace grptool
