/*
 * Turns a BMP held in memory into a SourcePicture with rows from the top: palette indices up to 8
 * bits a pixel, colour triples and perhaps alpha above that. readBmp drives it: readHeader takes
 * the fields, readPalette or readMasks gives the pixel values their meaning, and decodeRle or the
 * row loop fills the pixels. Each step leans on the checks before it, so their order matters: the
 * bit count is settled before it serves as a shift, the sides before they are narrowed and
 * multiplied. A failed step leaves its message in `error` and ends the reading.
 */
#include "grptool/picture/bmp_read.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/byte_view.h"

namespace grptool {
namespace {

using grp::ByteView;
using std::to_string;

// biCompression.
enum : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiJpeg = 4,
    kBiPng = 5,
    kBiAlphaBitfields = 6,
};

// Also the offset of the info header, whose first four bytes are its own size.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// The OS/2 2.x header, whose compression 3 and 4 mean Huffman and RLE24.
constexpr std::uint32_t kOs2HeaderSize = 64;
// Where the masks of BI_BITFIELDS stand: right after a 40-byte header, or at
// the same place inside the larger ones.
constexpr std::uint32_t kMasksAt = kFileHeaderSize + kInfoHeaderSize;

// std::nullopt_t converts to an empty optional of whatever type, so readers with different results
// can all return this call.
std::nullopt_t fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
}

// All eight digits are written, leading zeros too: 0x7C00 gives 0x00007C00.
std::string hex(std::uint32_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(value >> shift) & 0xF];
    return s;
}

// One component of a 16- or 32-bit pixel: a run of bits of the pixel.
struct Channel {
    // The defaults stand for a component the pixel lacks: colour() then gives 0 and alpha() 255.
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    [[nodiscard]] std::uint32_t valueOf(std::uint32_t pixel) const {
        return (pixel & mask) >> shift;
    }
    // The top bits kept: a 5-bit component c becomes c * 8.
    [[nodiscard]] std::uint8_t colour(std::uint32_t pixel) const {
        // 64 bits, because the rounding term below could overflow 32 with a 32-bit component.
        const std::uint64_t v = valueOf(pixel);
        if (bits == 0) return 0;
        if (bits <= 8) return static_cast<std::uint8_t>(v << (8 - bits));
        // Wider components are rounded to the nearest 8-bit value, which can reach 256 and so
        // needs the cap. With 10 bits, 514 gives (514 + 2) >> 2 = 129, and 1023 gives 1025 >> 2 =
        // 256, capped to 255.
        const std::uint64_t rounded = (v + (std::uint64_t{1} << (bits - 9))) >> (bits - 8);
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(rounded, 255));
    }
    // Scaled to the whole range: a 1-bit alpha is 0 or 255.
    [[nodiscard]] std::uint8_t alpha(std::uint32_t pixel) const {
        // Without alpha bits the pixel is opaque; leaving here also keeps `max` from being 0 as a
        // divisor.
        if (bits == 0) return 255;
        const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
        return static_cast<std::uint8_t>((valueOf(pixel) * 255 + max / 2) / max);
    }
};

// The channel of a mask, or nothing when its bits are not one run or reach
// past the pixel.
std::optional<Channel> channelOf(std::uint32_t mask, std::uint32_t pixelBits) {
    // An absent mask is valid. It has to leave here: countr_zero(0) is 32, and valueOf would then
    // shift a 32-bit value by 32, which is undefined.
    if (mask == 0) return Channel{};
    // 32-bit pixels skip the shift, which would be undefined by 32; no mask can reach past them
    // anyway.
    if (pixelBits < 32 && (mask >> pixelBits) != 0) return std::nullopt;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // With the low zeros shifted out, a single run equals 2^bits - 1. 0x03E0 has shift 5 and 5
    // bits, and 0x1F is 31: accepted. 0x0500 has shift 8 and 2 bits, and 5 is not 3: refused. A
    // full 32-bit mask needs the 64-bit arithmetic.
    if ((std::uint64_t{mask} >> shift) != (std::uint64_t{1} << bits) - 1) return std::nullopt;
    return Channel{mask, shift, bits};
}

// The fields as the file states them, before readBmp has judged them. The sides have 64 bits so
// that unsigned 16-bit and signed 32-bit fields both fit, and so that negating a height of -2^31
// cannot overflow.
struct Header {
    std::uint32_t infoSize = 0;
    std::uint32_t pixelOffset = 0;
    std::int64_t storedWidth = 0;
    std::int64_t storedHeight = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t coloursUsed = 0;
    bool core = false;
};

std::optional<Header> readHeader(const ByteView& bmp, std::string& error) {
    Header h;
    const auto pixelOffset = bmp.u32le(10);
    const auto infoSize = bmp.u32le(kFileHeaderSize);
    if (!pixelOffset || !infoSize) {
        return fail(error,
                    "the BMP file of " + to_string(bmp.size()) + " bytes ends inside its headers");
    }
    h.pixelOffset = *pixelOffset;
    h.infoSize = *infoSize;
    // Sizes 13 to 39 are refused as well as those under 12: the long form's fields below reach up
    // to byte 36, which 40 covers.
    if (h.infoSize != kCoreHeaderSize && h.infoSize < kInfoHeaderSize) {
        return fail(error, "the BMP info header of " + to_string(h.infoSize) +
                               " bytes is of no known kind (12 bytes, or 40 and more)");
    }
    // Once this view exists, the fields read below lie inside it, the last ending at byte 12 of
    // the short form or 36 of the long one. That is why their optionals are dereferenced
    // unchecked.
    const auto info = bmp.subview(kFileHeaderSize, h.infoSize);
    if (!info) {
        return fail(error, "the BMP info header of " + to_string(h.infoSize) +
                               " bytes reaches past the end of the file (" + to_string(bmp.size()) +
                               " bytes)");
    }
    if (h.infoSize == kCoreHeaderSize) {
        h.core = true;
        h.storedWidth = *info->u16le(4);
        h.storedHeight = *info->u16le(6);
        h.bits = *info->u16le(10);
        return h;
    }
    h.storedWidth = static_cast<std::int32_t>(*info->u32le(4));
    // The cast keeps the sign: a stored 0xFFFFFFFE becomes -2, two rows with the top one first.
    h.storedHeight = static_cast<std::int32_t>(*info->u32le(8));
    h.bits = *info->u16le(14);
    h.compression = *info->u32le(16);
    h.coloursUsed = *info->u32le(32);
    return h;
}

// What a compression and bit count combined read, or why not.
std::optional<std::string> unreadCompression(const Header& h) {
    // Empty means readable here, the reverse of the other helpers; a string is the reason, which
    // readBmp completes into a message.
    const std::string bitsText = to_string(h.bits) + " bits a pixel";
    switch (h.compression) {
        case kBiRgb: return std::nullopt;
        case kBiRle8:
            if (h.bits == 8) return std::nullopt;
            return "an RLE8 BMP of " + bitsText + " (RLE8 is for 8 bits)";
        case kBiRle4:
            if (h.bits == 4) return std::nullopt;
            return "an RLE4 BMP of " + bitsText + " (RLE4 is for 4 bits)";
        case kBiBitfields:
            if (h.infoSize == kOs2HeaderSize) return std::string("an OS/2 BMP coded with Huffman");
            [[fallthrough]];
        case kBiAlphaBitfields:
            if (h.bits == 16 || h.bits == 32) return std::nullopt;
            return "a BMP with colour masks and " + bitsText + " (masks are for 16 and 32 bits)";
        case kBiJpeg:
            if (h.infoSize == kOs2HeaderSize) return std::string("an OS/2 BMP coded with RLE24");
            return std::string("a BMP that holds a JPEG picture");
        case kBiPng: return std::string("a BMP that holds a PNG picture");
        default: return "a BMP of compression " + to_string(h.compression) + ", of no known kind";
    }
}

// Red, green, blue and alpha of 16- and 32-bit pixels, and where the headers
// end. 32-bit pixels without masks keep alpha in their top byte; whether it
// is used is told by the pixels (see bmp_read.h).
struct Masks {
    std::array<Channel, 4> channels;
    // The earliest offset at which pixel data may start.
    std::uint64_t headersEnd = 0;
};

std::optional<Masks> readMasks(const ByteView& bmp, const Header& h, std::string& error) {
    std::array<std::uint32_t, 4> masks{};
    Masks result;
    result.headersEnd = kFileHeaderSize + std::uint64_t{h.infoSize};
    if (h.compression == kBiRgb) {
        // 16-bit pixels have no default alpha: the mask 0 makes every alpha 255, and readBmp then
        // drops the channel.
        masks = h.bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                             : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    } else {
        // 56 is 40 bytes plus four masks of 4, so a header that long holds an alpha mask; one of
        // 52 bytes has room for three masks only.
        const bool alphaMask = h.compression == kBiAlphaBitfields || h.infoSize >= 56;
        const std::uint32_t count = alphaMask ? 4 : 3;
        const std::uint64_t masksEnd = kMasksAt + 4 * std::uint64_t{count};
        if (!bmp.contains(kMasksAt, 4 * std::uint64_t{count})) {
            return fail(error, "the BMP colour masks reach past the end of the file");
        }
        for (std::uint32_t i = 0; i < count; ++i) masks[i] = *bmp.u32le(kMasksAt + 4 * i);
        // The masks may follow the info header or lie within it, so the later end counts. A
        // 40-byte header with three masks gives max(54, 66) = 66; a 108-byte one with four gives
        // max(122, 70) = 122.
        result.headersEnd = std::max(result.headersEnd, masksEnd);
    }
    constexpr const char* kNames[4] = {"red", "green", "blue", "alpha"};
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const auto channel = channelOf(masks[i], h.bits);
        if (!channel) {
            return fail(error, std::string("the BMP ") + kNames[i] + " mask " + hex(masks[i]) +
                                   " is not one run of bits inside a pixel of " +
                                   to_string(h.bits) + " bits");
        }
        result.channels[i] = *channel;
    }
    return result;
}

std::optional<std::vector<Rgb>> readPalette(const ByteView& bmp, const Header& h,
                                            std::string& error) {
    const std::uint64_t paletteAt = kFileHeaderSize + std::uint64_t{h.infoSize};
    const std::uint32_t entrySize = h.core ? 3 : 4;
    // Relies on h.bits being 8 or less, the only case in which readBmp calls this.
    const std::uint32_t most = 1u << h.bits;
    const std::uint32_t declared =
        h.core || h.coloursUsed == 0 || h.coloursUsed > most ? most : h.coloursUsed;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
    if (h.pixelOffset < paletteAt) {
        return fail(error, "the BMP pixel data at offset " + to_string(h.pixelOffset) +
                               " starts inside its headers, which end at " + to_string(paletteAt));
    }
    // A palette shorter than its count says ends where the pixels start.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(declared, (h.pixelOffset - paletteAt) / entrySize));
    // An 8-bit file with a 40-byte header and pixels at 118 gets (118 - 54) / 4 = 16 entries at
    // most; pixels less than one entry after the header give 0. Refusing 0 also means that index
    // 0, which skipped RLE pixels keep, exists in every palette returned.
    if (count == 0) {
        return fail(error, "the BMP of " + to_string(h.bits) + " bits a pixel has no palette");
    }
    const auto entries = bmp.subview(paletteAt, std::uint64_t{entrySize} * count);
    if (!entries) {
        return fail(error, "the BMP palette of " + to_string(count) +
                               " entries reaches past the end of the file");
    }
    std::vector<Rgb> palette;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = std::uint64_t{entrySize} * i;
        // Entries are stored blue, green, red; the fourth byte of the longer form is ignored.
        palette.push_back({*entries->u8(at + 2), *entries->u8(at + 1), *entries->u8(at)});
    }
    return palette;
}

// The run-length coded indices of RLE8 and RLE4 (bits 8 or 4), into
// `indices` (width * height, all 0). Rows run from the first in the file;
// `rowOf` turns them into rows from the top. Pixels past the right edge are
// dropped; the data may end without its end-of-picture mark once every row
// is done.
bool decodeRle(const ByteView& data, std::uint32_t bits, std::uint32_t width, std::uint32_t height,
               bool topDown, Bytes& indices, std::string& error) {
    // x is not held to the width: it counts on past the right edge until an end of line resets it.
    std::uint64_t x = 0, row = 0;
    std::uint64_t at = 0;
    auto put = [&](std::uint8_t index) {
        if (x < width && row < height) {
            // Unless `topDown`, the first row of the file is the bottom one: with height 4, row 0
            // lands in row 3.
            const std::uint64_t top = topDown ? row : height - 1 - row;
            indices[static_cast<std::size_t>(top * width + x)] = index;
        }
        // Advances for dropped pixels too, so an overlong row does not spill into the next.
        ++x;
    };
    auto cut = [&](const std::string& where) {
        error = "the RLE" + to_string(bits) + " data ends " + where + " in row " + to_string(row) +
                " of " + to_string(height) + ", before its end-of-picture mark";
        return false;
    };
    // Leaving the last row, by an end of line or by a delta that jumps beyond it, ends the loop
    // with success.
    while (row < height) {
        if (!data.contains(at, 2)) return cut("at byte " + to_string(at));
        const std::uint8_t first = *data.u8(at), second = *data.u8(at + 1);
        at += 2;
        if (first != 0) {
            // A run: one index (RLE8) or two alternating (RLE4).
            const std::uint32_t count = std::min<std::uint64_t>(first, width > x ? width - x : 0);
            for (std::uint32_t i = 0; i < count; ++i) {
                // RLE4 starts with the high nibble: a run of 3 with 0x3A gives 3, 10, 3.
                put(bits == 8 ? second
                              : static_cast<std::uint8_t>(i % 2 == 0 ? second >> 4 : second & 0xF));
            }
            x += first - count;
            continue;
        }
        switch (second) {
            case 0:  // end of line
                x = 0;
                ++row;
                break;
            case 1: return true;  // end of picture
            case 2:               // delta: right and up
                if (!data.contains(at, 2)) return cut("inside a delta");
                // Unlike an end of line, a delta that changes the row keeps the column.
                x += *data.u8(at);
                row += *data.u8(at + 1);
                at += 2;
                break;
            default: {  // `second` indices as they are, padded to 16 bits
                // `second` is 3 to 255 here. RLE4 packs two indices in a byte, so 5 of them take 3
                // bytes, and `at` then moves by 4.
                const std::uint64_t bytes = bits == 8 ? second : (second + 1u) / 2;
                if (!data.contains(at, bytes))
                    return cut("inside " + to_string(second) + " pixels");
                for (std::uint32_t i = 0; i < second; ++i) {
                    const std::uint8_t byte = *data.u8(at + (bits == 8 ? i : i / 2));
                    put(bits == 8 ? byte
                                  : static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0xF));
                }
                at += bytes + bytes % 2;
                break;
            }
        }
    }
    return true;
}

// The index of pixel `x` in a row of 1, 2, 4 or 8 bits a pixel, the leftmost
// pixel in the highest bits.
std::uint8_t indexAt(const std::uint8_t* row, std::uint32_t x, std::uint32_t bits) {
    if (bits == 8) return row[x];
    const std::uint64_t bit = std::uint64_t{x} * bits;
    const std::uint8_t byte = row[bit / 8];
    // For 4 bits and x = 3, bit 12 lies in byte 1, the shift is 8 - 4 - 4 = 0 and the mask 15
    // leaves the low nibble. 1, 2 and 4 divide 8, so no pixel crosses a byte.
    return static_cast<std::uint8_t>((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
}

}  // namespace

std::optional<SourcePicture> readBmp(std::span<const std::uint8_t> file, std::string& error) {
    const ByteView bmp{file};
    if (bmp.size() < 2 || file[0] != 'B' || file[1] != 'M') return fail(error, "not a BMP file");
    const auto header = readHeader(bmp, error);
    if (!header) return std::nullopt;
    const Header& h = *header;

    // Has to precede the palette and the rows: readPalette shifts by the bit count, and indexAt
    // needs pixels that fit in one byte.
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 &&
        h.bits != 32) {
        return fail(error, "a BMP of " + to_string(h.bits) +
                               " bits a pixel; 1, 2, 4, 8, 16, 24 and 32 are read");
    }
    if (const auto why = unreadCompression(h)) return fail(error, *why + " is not read");
    if (h.storedWidth < 0) {
        return fail(error, "the BMP width " + to_string(h.storedWidth) + " is negative");
    }
    const bool topDown = h.storedHeight < 0;
    const std::int64_t height = topDown ? -h.storedHeight : h.storedHeight;
    // Compared while still 64 bits wide, so the narrowing to 32 bits below loses nothing.
    if (h.storedWidth > kMaxPictureSide || height > kMaxPictureSide) {
        return fail(error, "the BMP of " + to_string(h.storedWidth) + "x" + to_string(height) +
                               " pixels is larger than 65535 pixels a side");
    }
    SourcePicture picture;
    picture.width = static_cast<std::uint32_t>(h.storedWidth);
    picture.height = static_cast<std::uint32_t>(height);
    const std::uint32_t w = picture.width;
    // The memory of an RLE picture is sized by the header alone, not by the length of the file, so
    // this limit has to come before the allocation.
    if (const auto why = tooManyPixels(w, picture.height)) return fail(error, *why);
    const std::size_t pixelCount = std::size_t{w} * picture.height;

    // Set for 16 and 32 bits a pixel only, which also decides below whether alpha is filled in.
    std::optional<Masks> masks;
    if (h.bits <= 8) {
        auto palette = readPalette(bmp, h, error);
        if (!palette) return std::nullopt;
        picture.palette = std::move(*palette);
    } else {
        if (h.bits != 24) {
            masks = readMasks(bmp, h, error);
            if (!masks) return std::nullopt;
        }
        const std::uint64_t headersEnd =
            masks ? masks->headersEnd : kFileHeaderSize + std::uint64_t{h.infoSize};
        // Only an offset before the end of the headers is refused; a later one just leaves a gap.
        if (h.pixelOffset < headersEnd) {
            return fail(error, "the BMP pixel data at offset " + to_string(h.pixelOffset) +
                                   " starts inside its headers, which end at " +
                                   to_string(headersEnd));
        }
    }

    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        const auto data = bmp.from(h.pixelOffset);
        if (!data) {
            return fail(error, "the BMP pixel data at offset " + to_string(h.pixelOffset) +
                                   " lies past the end of the file (" + to_string(bmp.size()) +
                                   " bytes)");
        }
        // decodeRle writes only the pixels its data covers, so the others must hold index 0
        // beforehand.
        picture.pixels.assign(pixelCount, 0);
        if (!decodeRle(*data, h.bits, w, picture.height, topDown, picture.pixels, error)) {
            return std::nullopt;
        }
    } else {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
        // so 16 bytes.
        const std::uint64_t rowBytes = (std::uint64_t{w} * h.bits + 31) / 32 * 4;
        // This one check covers the raw pointer reads of the loop below, and it precedes the
        // allocation of the pixels.
        const auto rows = bmp.subview(h.pixelOffset, rowBytes * picture.height);
        if (!rows) {
            return fail(error, "the BMP pixel rows reach past the end of the file: " +
                                   to_string(rowBytes * picture.height) + " bytes from offset " +
                                   to_string(h.pixelOffset) + ", " + to_string(bmp.size()) +
                                   " bytes in the file");
        }
        const std::size_t channels = h.bits <= 8 ? 1 : 3;
        picture.pixels.resize(pixelCount * channels);
        if (masks) picture.alpha.resize(pixelCount);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            const std::uint32_t fileRow = topDown ? y : picture.height - 1 - y;
            const std::uint8_t* in = rows->data() + fileRow * rowBytes;
            const std::size_t first = std::size_t{y} * w;
            std::uint8_t* out = picture.pixels.data() + first * channels;
            for (std::uint32_t x = 0; x < w; ++x) {
                if (h.bits <= 8) {
                    out[x] = indexAt(in, x, h.bits);
                    continue;
                }
                if (h.bits == 24) {
                    out[3 * x] = in[3 * x + 2];
                    out[3 * x + 1] = in[3 * x + 1];
                    out[3 * x + 2] = in[3 * x];
                    continue;
                }
                // Put together low byte first, so the masks select the same bits whatever the byte
                // order of the machine.
                const std::uint32_t value =
                    h.bits == 16 ? std::uint32_t{in[2 * x]} | std::uint32_t{in[2 * x + 1]} << 8
                                 : std::uint32_t{in[4 * x]} | std::uint32_t{in[4 * x + 1]} << 8 |
                                       std::uint32_t{in[4 * x + 2]} << 16 |
                                       std::uint32_t{in[4 * x + 3]} << 24;
                out[3 * x] = masks->channels[0].colour(value);
                out[3 * x + 1] = masks->channels[1].colour(value);
                out[3 * x + 2] = masks->channels[2].colour(value);
                picture.alpha[first + x] = masks->channels[3].alpha(value);
            }
        }
    }

    // Checked after either way of filling the pixels. With 16 colours, an 8-bit index of 16 is
    // refused, not clipped. The divisions by w run only when there is a pixel, so w is not 0
    // there.
    if (picture.paletted()) {
        const auto colours = static_cast<std::uint32_t>(picture.palette.size());
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
            if (picture.pixels[i] < colours) continue;
            return fail(error, "pixel (" + to_string(i % w) + ", " + to_string(i / w) +
                                   ") has index " + to_string(picture.pixels[i]) + ", beyond the " +
                                   to_string(colours) + "-colour palette");
        }
    }
    // An alpha channel that is all 0 is not used; one that is all 255 changes
    // nothing.
    const bool used = std::any_of(picture.alpha.begin(), picture.alpha.end(),
                                  [](std::uint8_t a) { return a != 0; });
    // For an empty channel any_of is false and all_of true, so the clearing below changes nothing.
    const bool opaque = std::all_of(picture.alpha.begin(), picture.alpha.end(),
                                    [](std::uint8_t a) { return a == 255; });
    if (!used || opaque) picture.alpha.clear();
    return picture;
}

}  // namespace grptool
