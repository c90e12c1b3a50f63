// What pack makes of the files users give it, through the real program:
// every PNG colour type and depth and every BMP variant becomes the record
// its kind calls for; extracted archives pack back into the same files;
// failing inputs are all named and nothing is written; names, transparency,
// --palette auto and the output file.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "grptool/picture/bmp_read.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_read.h"
#include "grptool/support/grptool_support.h"
#include "grptool/support/png_writer.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bmp;
using grptest::BmpColour;
using grptest::Bytes;
using grptest::Png;
using grptest::TempDir;
using grptool::Picture;
using grptool::Rgb;

// Runs the real program with `cwd` as its working directory, so relative file names in `args` mean
// files in the test's temporary folder, and messages name them without that folder's path.
grptest::CliResult grptool(const std::string& args, const fs::path& cwd) {
    return grptest::runProgram(GRPTOOL_EXE, args, cwd);
}

// --- what the archive makes of colours --------------------------------------

// A component as a Color15 word gives it back: the nearest multiple of 8.
std::uint8_t round5(int c) { return static_cast<std::uint8_t>(std::min((c + 4) >> 3, 31) * 8); }
// Rounds to the nearest step and clamps at 31 steps: 100 becomes 13 * 8 = 104, and 255 would give
// 32 steps, so it becomes 31 * 8 = 248. A multiple of 8 stays as it is, so rounding twice does no
// harm.
Rgb round5(Rgb c) { return {round5(c.red), round5(c.green), round5(c.blue)}; }

// Laid onto black.
std::uint8_t onBlack(int c, int alpha) {
    // The 127 makes the integer division round to the nearest value. 200 at alpha 128 gives 25727
    // / 255 = 100; alpha 255 gives `c` back exactly and alpha 0 gives 0.
    return static_cast<std::uint8_t>((c * alpha + 127) / 255);
}

// What extraction writes for a paletted record of `entries` (16 or 256)
// colours: the palette rounded and filled up with black.
Picture palettedResult(std::uint32_t w, std::uint32_t h, std::vector<Rgb> palette,
                       std::vector<std::uint8_t> indices, std::size_t entries) {
    // The indices are left as they are, so entries that round to the same colour stay separate
    // entries. Merging them would change the indices that expectSamePicture compares.
    for (Rgb& c : palette) c = round5(c);
    // A file with 12 colours is expected back with 16 entries, the last four black. The length set
    // here also tells EveryKindBecomesItsRecord which bit depth to look for.
    palette.resize(entries, Rgb{});
    return Picture{w, h, std::move(palette), std::move(indices)};
}

// The expected picture of a 15-bit record, with three bytes a pixel in the order red, green, blue.
// The palette stays empty, which is what marks the picture as one of 24 bits in the checks below.
Picture colourResult(std::uint32_t w, std::uint32_t h, const std::vector<Rgb>& colours) {
    Picture p{w, h, {}, {}};
    for (const Rgb& c : colours) {
        const Rgb r = round5(c);
        p.pixels.insert(p.pixels.end(), {r.red, r.green, r.blue});
    }
    return p;
}

// Entry i is grey level i, so a grey picture's pixel indices are its levels. The loop counts in an
// int because a byte would wrap from 255 to 0 and never reach 256.
std::vector<Rgb> greyLevels() {
    std::vector<Rgb> levels;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        levels.push_back({v, v, v});
    }
    return levels;
}

// Must return void for the ASSERT macros, and these leave just this function: the calling test
// goes on after a mismatch. The sizes are compared first so that the loops below stay inside both
// pictures.
void expectSamePicture(const Picture& expected, const Picture& actual, const std::string& what) {
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    EXPECT_EQ(actual.palette, expected.palette) << what << ": palette";
    // With equal palettes, equal indices mean equal colours, so paletted pictures are compared as
    // whole vectors. This is stricter than comparing colours: two entries of the same colour may
    // not be swapped.
    if (expected.paletted()) {
        EXPECT_EQ(actual.pixels, expected.pixels) << what << ": indices";
        return;
    }
    for (std::uint32_t y = 0; y < expected.height; ++y) {
        for (std::uint32_t x = 0; x < expected.width; ++x) {
            const Rgb a = actual.colourAt(x, y), e = expected.colourAt(x, y);
            // Stops at the first differing pixel, so a wrong picture gives one message and not one
            // for each pixel. The int{} casts print the components as numbers; a std::uint8_t
            // would be printed as a character.
            ASSERT_TRUE(a == e) << what << " (" << x << ", " << y << "): " << int{a.red} << ","
                                << int{a.green} << "," << int{a.blue} << " for " << int{e.red}
                                << "," << int{e.green} << "," << int{e.blue};
        }
    }
}

// A file that cannot be read is recorded as a failure with the reader's message, and an empty
// picture is returned. The caller then goes on and usually fails a second time on the size.
Picture readBack(const fs::path& path) {
    std::string error;
    auto picture = grptool::readPicture(path, error);
    EXPECT_TRUE(picture.has_value()) << path << ": " << error;
    return picture.value_or(Picture{});
}

// --- test pictures ----------------------------------------------------------

// 13 x 6: an odd width, so that rows of every depth end inside a byte.
constexpr std::uint32_t kW = 13, kH = 6;

// The products wrap at 256: entry 0 is (7, 0, 255) and entry 1 is (60, 97, 224). The factors are
// odd, so up to 256 entries are all different, and many components are no multiple of 8, so that
// the rounding to 15-bit colour shows.
std::vector<Rgb> testPalette(std::size_t n) {
    std::vector<Rgb> palette;
    for (std::size_t i = 0; i < n; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 53 + 7), static_cast<std::uint8_t>(i * 97),
                           static_cast<std::uint8_t>(255 - i * 31)});
    }
    return palette;
}

std::vector<BmpColour> bmpPalette(const std::vector<Rgb>& palette) {
    std::vector<BmpColour> out;
    for (const Rgb& c : palette) out.push_back({c.red, c.green, c.blue});
    return out;
}

std::vector<std::array<std::uint8_t, 3>> pngPalette(const std::vector<Rgb>& palette) {
    std::vector<std::array<std::uint8_t, 3>> out;
    for (const Rgb& c : palette) out.push_back({c.red, c.green, c.blue});
    return out;
}

// Indices with runs (for RLE) and changes.
std::vector<std::uint8_t> indexPattern(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
    std::vector<std::uint8_t> indices;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Even rows hold runs of four equal indices, odd rows change with each pixel. With 16
            // colours row 0 is 0 0 0 0 1 1 1 1 2 2 2 2 3 and row 1 begins 3 10 1 8.
            const std::uint32_t v = y % 2 == 0 ? x / 4 + y : x * 7 + y * 3;
            // The remainder keeps the index inside the palette; the readers refuse an index beyond
            // it.
            indices.push_back(static_cast<std::uint8_t>(v % colours));
        }
    }
    return indices;
}

// The top left pixel is (0, 3, 17). Components wrap at 256: at (12, 5) red is 263, stored as 7.
// Each component depends on x and y in its own way, so swapped channels, mirrored rows or a wrong
// row length change the picture.
Rgb colourAt(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x * 19 + y * 7),
            static_cast<std::uint8_t>(x * 5 + y * 41 + 3),
            static_cast<std::uint8_t>(x * y * 3 + 17)};
}
std::uint8_t alphaAt(std::uint32_t x, std::uint32_t y) {
    // Opaque, fully transparent and partly transparent values, with 128 and 77 on either side of
    // the threshold that the 1-bit alpha case uses. Thirteen pixels a row are enough for each of
    // the seven to occur in every row.
    static constexpr std::uint8_t kAlpha[] = {255, 0, 128, 200, 255, 1, 77};
    return kAlpha[(x + 2 * y) % 7];
}

// The pattern's colours in reading order, top row first, the order in which the expected pictures
// are stored as well.
std::vector<Rgb> colours(std::uint32_t w, std::uint32_t h) {
    std::vector<Rgb> out;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) out.push_back(colourAt(x, y));
    }
    return out;
}

// 0xRRGGBB, the value of a 24-bit pixel for bmpRows.
std::uint32_t argbOf(Rgb c) {
    return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
}

// bmpRows takes one 32-bit word a pixel at any depth, so indices are widened before they are
// packed into rows.
std::vector<std::uint32_t> widen(const std::vector<std::uint8_t>& indices) {
    return {indices.begin(), indices.end()};
}

// One input file and what has to come out of it. All cases are packed into a single archive, so
// the stems must differ from each other and take at most the 15 bytes an entry name holds.
struct InputCase {
    std::string file;  // the stem becomes the entry's name
    Bytes bytes;
    // Not the input's own colours: they are laid onto black where there is alpha, rounded to 5
    // bits a component, and a palette is filled up to 16 or 256 entries.
    Picture expected;  // as extraction writes it back
    // Whether pack has to warn that transparency was dropped. The test checks both ways, so a
    // warning for a case without this flag is a failure too.
    bool transparent = false;
};

// A PNG that cannot be built is a failure of the test itself. It is recorded with the reason, and
// empty bytes take the file's place.
Bytes png(const Png& p) {
    std::string error;
    auto bytes = grptest::buildPng(p, error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes.value_or(Bytes{});
}

// A paletted BMP of the test pattern.
InputCase palettedBmp(const std::string& name, std::uint16_t bits, std::uint32_t colours,
                      std::uint32_t compression = 0, std::uint32_t infoSize = 40,
                      bool topDown = false) {
    const auto palette = testPalette(colours);
    const auto indices = indexPattern(kW, kH, colours);
    // A negative height marks rows stored from the top, so `topDown` has to reach both the height
    // and bmpRows. The colour count is 0 for a 12-byte header, which has no such field, and for a
    // full palette, where 0 stands for 2 to the power of `bits`; 12 colours at 8 bits must be
    // spelled out.
    Bmp bmp{.width = static_cast<std::int32_t>(kW),
            .height = topDown ? -static_cast<std::int32_t>(kH) : static_cast<std::int32_t>(kH),
            .bits = bits,
            .compression = compression,
            .infoSize = infoSize,
            .palette = bmpPalette(palette),
            .coloursUsed = infoSize == 12 || colours == (1u << bits) ? 0 : colours};
    // Compression 1 is RLE8 and 2 is RLE4; for both the pixel data is a run-coded stream instead
    // of padded rows. `topDown` does not reach rleData, so the RLE cases are all bottom-up.
    bmp.pixels = compression == 0 ? grptest::bmpRows(widen(indices), kW, kH, bits, topDown)
                                  : grptest::rleData(indices, kW, kH, bits);
    // The number of colours, not the file's depth, decides the record: 12 colours in an 8-bit file
    // are expected as a 4-bit record with 16 entries, 40 colours as an 8-bit one with 256.
    return {name + ".bmp", bmp.build(),
            palettedResult(kW, kH, palette, indices, colours <= 16 ? 16 : 256)};
}

// A 16- or 32-bit BMP whose words come from the pattern's colours through
// `encode`; `decoded` is what the reader makes of them.
InputCase wordBmp(const std::string& name, Bmp bmp,
                  const std::function<std::uint32_t(Rgb, std::uint8_t)>& encode,
                  const std::function<Rgb(Rgb, std::uint8_t)>& decoded, bool transparent) {
    // The words for the file and the colours expected from it are gathered in the same loop, so
    // `encode` and `decoded` see the same colour and alpha for each pixel. A change to one of the
    // two lambdas of a case usually needs its match in the other.
    std::vector<std::uint32_t> words;
    std::vector<Rgb> expected;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            words.push_back(encode(colourAt(x, y), alphaAt(x, y)));
            expected.push_back(decoded(colourAt(x, y), alphaAt(x, y)));
        }
    }
    bmp.width = kW;
    bmp.height = kH;
    // `bmp` came by value with just its format fields set; size and pixels are filled in here.
    // Leaving out the last argument of bmpRows goes with the positive height.
    bmp.pixels = grptest::bmpRows(words, kW, kH, bmp.bits);
    // `decoded` gives components of 8 bits; colourResult then rounds them to 5, as packing into a
    // 15-bit record does.
    return {name + ".bmp", bmp.build(), colourResult(kW, kH, expected), transparent};
}

// Covers the depths 1, 2, 4, 8, 16, 24 and 32, headers from 12 to 124 bytes, rows from either end,
// both RLE codings, colour and alpha masks, and sides of 0.
std::vector<InputCase> bmpCases() {
    std::vector<InputCase> cases = {
        palettedBmp("bmp1", 1, 2),
        palettedBmp("bmp2", 2, 4),
        palettedBmp("bmp4", 4, 16),
        palettedBmp("bmp8", 8, 256),
        palettedBmp("bmp8of12", 8, 12),  // a palette of 12 entries: a 4-bit record
        palettedBmp("bmp8of40", 8, 40),
        palettedBmp("bmp8topdown", 8, 100, 0, 40, true),
        palettedBmp("bmpcore4", 4, 16, 0, 12),
        palettedBmp("bmpcore8", 8, 256, 0, 12),
        palettedBmp("bmpv5of4", 4, 9, 0, 124),
        palettedBmp("rle4", 4, 16, 2),
        palettedBmp("rle8", 8, 200, 1),
    };

    // RLE8 by hand: a delta, an absolute run reaching past the right edge,
    // rows that end early. Skipped pixels are index 0.
    {
        const auto palette = testPalette(10);
        Bmp bmp{
            .width = 6, .height = 3, .bits = 8, .compression = 1, .palette = bmpPalette(palette)};
        // Without the count, 0 would stand for a full palette of 256 entries, and the reader would
        // look for far more entries than the file has.
        bmp.coloursUsed = 10;
        bmp.pixels = {3, 5,           // bottom row: 5 5 5
                      0, 2, 2, 1,     // two right, one up: (5, 1)
                      0, 3, 7, 8, 9,  // 7 at (5, 1), the rest past the edge
                      0,              // padding to 16 bits
                      0, 0,           // end of line
                      6, 4,           // top row: 4 4 4 4 4 4
                      0, 1};
        // The expected indices start with the top row, while the file starts with the bottom one.
        // So the run of 4 comes first here, then the middle row with its single 7 at x = 5, then 5
        // 5 5 and three skipped pixels. The 8 and 9 are valid colours, yet must not wrap into the
        // next row.
        cases.push_back(
            {"rle8delta.bmp", bmp.build(),
             palettedResult(6, 3, palette, {4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 7, 5, 5, 5, 0, 0, 0},
                            16)});
    }

    const auto five = [](std::uint8_t c) { return std::uint32_t{c} >> 3; };
    // What is left of a component after its low three bits are cut off. It is a multiple of 8, so
    // the later rounding does not move it: 100 goes into the file as 12 and is expected as 96, not
    // as the 104 that rounding 100 itself would give.
    const auto exact5 = [](Rgb c, std::uint8_t) {
        return Rgb{static_cast<std::uint8_t>(c.red & 0xF8),
                   static_cast<std::uint8_t>(c.green & 0xF8),
                   static_cast<std::uint8_t>(c.blue & 0xF8)};
    };
    // Red takes bits 10 to 14, green 5 to 9, blue 0 to 4. The colour (200, 100, 50) becomes 25, 12
    // and 6, the word 0x6586.
    const auto word555 = [&](Rgb c, std::uint8_t) {
        return five(c.red) << 10 | five(c.green) << 5 | five(c.blue);
    };
    // No masks are given here, so the reader has to take 5-5-5 as the layout of 16 bits by itself.
    cases.push_back(wordBmp("bmp16", Bmp{.bits = 16}, word555, exact5, false));
    // The top bit of a 5-5-5 pixel is not alpha.
    cases.push_back(wordBmp(
        "bmp16top", Bmp{.bits = 16}, [&](Rgb c, std::uint8_t a) { return word555(c, a) | 0x8000; },
        exact5, false));
    // Spells out the same 5-5-5 masks inside a 108-byte header, with an alpha mask of 0. That must
    // give the same picture as no masks at all, and no warning about transparency.
    cases.push_back(wordBmp(
        "bmp16v4",
        Bmp{.bits = 16, .compression = 3, .infoSize = 108, .masks = {0x7C00, 0x3E0, 0x1F, 0}},
        word555, exact5, false));
    // Green has six bits here, 5 to 10, and red moves up to bit 11. The shifts bind tighter than
    // the `|`, so the green term drops two bits first and is then put in place.
    const auto word565 = [&](Rgb c, std::uint8_t) {
        return five(c.red) << 11 | std::uint32_t{c.green} >> 2 << 5 | five(c.blue);
    };
    // Green keeps its sixth bit until the rounding to 15 bits: 100 stays 100 and becomes 104,
    // where the 5-bit layout above gives 96. A reader that drops the bit too early is caught by
    // this.
    const auto exact565 = [](Rgb c, std::uint8_t) {
        return Rgb{static_cast<std::uint8_t>(c.red & 0xF8),
                   static_cast<std::uint8_t>(c.green & 0xFC),
                   static_cast<std::uint8_t>(c.blue & 0xF8)};
    };
    cases.push_back(wordBmp("bmp16of565",
                            Bmp{.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
                            word565, exact565, false));
    // 1-bit alpha in the top bit, given by a V5 header's alpha mask.
    cases.push_back(wordBmp(
        "bmp16alpha",
        Bmp{.bits = 16, .compression = 3, .infoSize = 124, .masks = {0x7C00, 0x3E0, 0x1F, 0x8000}},
        [&](Rgb c, std::uint8_t a) { return word555(c, a) | (a >= 128 ? 0x8000u : 0u); },
        [&](Rgb c, std::uint8_t a) { return a >= 128 ? exact5(c, a) : Rgb{}; }, true));

    const auto asIs = [](Rgb c, std::uint8_t) { return c; };
    // The blend is rounded to 8 bits first and to 5 bits afterwards in colourResult, in that
    // order: 200 at alpha 128 gives 100, then 104.
    const auto blended = [](Rgb c, std::uint8_t a) {
        return Rgb{onBlack(c.red, a), onBlack(c.green, a), onBlack(c.blue, a)};
    };
    // Alpha in the top byte, blue in the lowest. Stored low byte first, this is the usual order of
    // blue, green, red, alpha in a BMP.
    const auto argb = [](Rgb c, std::uint8_t a) {
        return std::uint32_t{a} << 24 | std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 |
               c.blue;
    };
    cases.push_back(wordBmp(
        "bmp24", Bmp{.bits = 24}, [](Rgb c, std::uint8_t) { return argbOf(c); }, asIs, false));
    {
        // Built bottom-up at first to get the expected picture, which does not depend on the order
        // of the rows. Its bytes are then replaced by a top-down file with the same pixels.
        InputCase topDown = wordBmp(
            "bmp24topdown", Bmp{.bits = 24}, [](Rgb c, std::uint8_t) { return argbOf(c); }, asIs,
            false);
        // The same rows from the top, with a negative height.
        std::vector<std::uint32_t> words;
        for (const Rgb& c : colours(kW, kH)) words.push_back(argbOf(c));
        // The negative height and the `true` for bmpRows belong together; with just one of them
        // the picture would stand on its head.
        topDown.bytes = Bmp{.width = kW,
                            .height = -static_cast<std::int32_t>(kH),
                            .bits = 24,
                            .pixels = grptest::bmpRows(words, kW, kH, 24, true)}
                            .build();
        cases.push_back(topDown);
    }
    // 32 bits with a top byte of 0 throughout: no alpha.
    cases.push_back(wordBmp(
        "bmp32", Bmp{.bits = 32}, [&](Rgb c, std::uint8_t) { return argb(c, 0); }, asIs, false));
    // The same header as bmp32, so the pixels alone tell the two apart: here some top bytes are
    // not 0, and the reader has to take them for alpha.
    cases.push_back(wordBmp("bmp32alpha", Bmp{.bits = 32}, argb, blended, true));
    cases.push_back(wordBmp(
        "bmp32v5",
        Bmp{.bits = 32,
            .compression = 3,
            .infoSize = 124,
            .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
        [](Rgb c, std::uint8_t a) {
            // Red sits in the lowest byte and blue above green, the reverse of the usual order. A
            // reader that ignores the masks would swap red and blue.
            return std::uint32_t{a} << 24 | std::uint32_t{c.blue} << 16 |
                   std::uint32_t{c.green} << 8 | c.red;
        },
        blended, true));
    // 10 bits a component after a 40-byte header: rounded to 8.
    cases.push_back(wordBmp(
        "bmp32of10bits",
        Bmp{.bits = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}},
        [](Rgb c, std::uint8_t) {
            // Each 8-bit component fills the top eight bits of its 10-bit field; green and blue
            // also have the lowest bit set. A green of 100 goes in as 401 of 1023, which must
            // round back to 100.
            return std::uint32_t{c.red} << 22 | std::uint32_t{c.green} << 12 | 1u << 10 |
                   std::uint32_t{c.blue} << 2 | 1u;
        },
        asIs, false));
    // Compression 6 stands for four masks behind the header, the fourth for alpha, where
    // compression 3 has three. The name is exactly 15 bytes long, the most an entry can hold.
    cases.push_back(
        wordBmp("bmp32alphamasks",
                Bmp{.bits = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
                argb, blended, true));

    // Sides of 0, as extraction writes them for such entries.
    const auto grey16 = testPalette(16);
    // There are no pixels to judge by, so the palette alone decides the kind: 16 entries give a
    // 4-bit record, and the 256 of the next case an 8-bit one.
    cases.push_back({"bmp4wide0.bmp",
                     Bmp{.width = 0, .height = 3, .bits = 4, .palette = bmpPalette(grey16)}.build(),
                     palettedResult(0, 3, grey16, {}, 16)});
    const auto many = testPalette(256);
    cases.push_back({"bmp8wide0.bmp",
                     Bmp{.width = 0, .height = 4, .bits = 8, .palette = bmpPalette(many)}.build(),
                     palettedResult(0, 4, many, {}, 256)});
    // A picture without a palette and without pixels still has to become a 15-bit record that
    // keeps its width of 5.
    cases.push_back({"bmp24high0.bmp", Bmp{.width = 5, .height = 0, .bits = 24}.build(),
                     colourResult(5, 0, {})});
    return cases;
}

// Grey, grey and alpha, palette, RGB and RGBA PNGs; samples at the file's depth.
InputCase greyPng(const std::string& name, int depth, bool alpha, bool interlaced = false) {
    Png p{.width = kW,
          .height = kH,
          .colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
          .depth = depth,
          .interlaced = interlaced};
    // The largest sample value the pattern uses: 1, 3, 15 or 255. Depth 16 is held to 255 as well,
    // since its samples are made from 8-bit values further down.
    const int most = (1 << std::min(depth, 8)) - 1;
    std::vector<std::uint8_t> levels;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            // Takes values from 0 up to `most`. At a depth of 2 bits they are 0 to 3 and widen to
            // the levels 0, 85, 170 and 255.
            const int v = (x * 37 + y * 59) % (most + 1);
            // 1, 2 and 4 bits are widened as libpng does: v * 255 / most.
            const int level = v * 255 / most;
            const std::uint8_t a = alphaAt(x, y);
            // Times 257 repeats the byte in both halves of a 16-bit sample, 0xAB becoming 0xABAB,
            // so that reducing it to 8 bits gives the same value back whether it is cut or
            // rounded.
            p.samples.push_back(static_cast<std::uint16_t>(depth == 16 ? v * 257 : v));
            if (alpha) p.samples.push_back(depth == 16 ? a * 257 : a);
            // Grey laid onto black is still grey, so a picture with alpha keeps to the 256 grey
            // levels and an 8-bit record.
            levels.push_back(alpha ? onBlack(level, a) : static_cast<std::uint8_t>(level));
        }
    }
    // The depth of the file plays no part in the record: even 1-bit grey is expected with 256
    // entries. The palette is rounded to 5 bits, but the indices keep the full 8-bit level.
    return {name + ".png", png(p), palettedResult(kW, kH, greyLevels(), levels, 256), alpha};
}

InputCase palettePng(const std::string& name, int depth, std::uint32_t colours,
                     std::vector<std::uint8_t> alpha = {}, bool interlaced = false) {
    const auto palette = testPalette(colours);
    const auto indices = indexPattern(kW, kH, colours);
    Png p{.width = kW,
          .height = kH,
          .colourType = PNG_COLOR_TYPE_PALETTE,
          .depth = depth,
          .interlaced = interlaced,
          .samples = {indices.begin(), indices.end()},
          .palette = pngPalette(palette),
          .paletteAlpha = alpha};
    // Alpha belongs to palette entries, so the blend changes the palette and leaves the indices
    // alone. The alpha list may be shorter than the palette; the entries after it are opaque. In
    // paltrns entry 0 turns black, and entry 1, (60, 97, 224) at 128, becomes (30, 49, 112) and
    // after rounding (32, 48, 112).
    auto shown = palette;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        shown[i] = {onBlack(shown[i].red, alpha[i]), onBlack(shown[i].green, alpha[i]),
                    onBlack(shown[i].blue, alpha[i])};
    }
    // The file counts as transparent as soon as it has an alpha list, which is when the warning is
    // expected.
    return {name + ".png", png(p), palettedResult(kW, kH, shown, indices, colours <= 16 ? 16 : 256),
            !alpha.empty()};
}

InputCase colourPng(const std::string& name, int depth, bool alpha, bool interlaced = false) {
    Png p{.width = kW,
          .height = kH,
          .colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
          .depth = depth,
          .interlaced = interlaced};
    std::vector<Rgb> expected;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            const Rgb c = colourAt(x, y);
            const std::uint8_t a = alphaAt(x, y);
            // As for grey, 257 repeats the byte in both halves of a 16-bit sample, so both depths
            // expect the same colours.
            const int scale = depth == 16 ? 257 : 1;
            for (const int v : {int{c.red}, int{c.green}, int{c.blue}}) {
                p.samples.push_back(static_cast<std::uint16_t>(v * scale));
            }
            if (alpha) p.samples.push_back(static_cast<std::uint16_t>(a * scale));
            expected.push_back(
                alpha ? Rgb{onBlack(c.red, a), onBlack(c.green, a), onBlack(c.blue, a)} : c);
        }
    }
    return {name + ".png", png(p), colourResult(kW, kH, expected), alpha};
}

std::vector<InputCase> pngCases() {
    // Interlaced files are listed for grey, palette and colour with alpha. Their expected pictures
    // are made just as for plain files, so the order in which the pixels are stored must not show.
    std::vector<InputCase> cases = {
        greyPng("grey1", 1, false),
        greyPng("grey2", 2, false),
        greyPng("grey4", 4, false),
        greyPng("grey8", 8, false),
        greyPng("grey16", 16, false),
        greyPng("greyalpha8", 8, true),
        greyPng("greyalpha16", 16, true),
        greyPng("greylaced", 8, false, true),
        palettePng("pal1", 1, 2),
        palettePng("pal2", 2, 3),
        palettePng("pal4", 4, 16),
        palettePng("pal8of10", 8, 10),
        palettePng("pal8", 8, 256),
        palettePng("paltrns", 4, 12, {0, 128, 255, 30}),
        palettePng("pallaced", 2, 4, {}, true),
        colourPng("rgb8", 8, false),
        colourPng("rgb16", 16, false),
        colourPng("rgba8", 8, true),
        colourPng("rgba16", 16, true),
        colourPng("rgblaced", 8, true, true),
    };
    // tRNS for grey and RGB: one level or colour is transparent.
    {
        Png p{.width = 4,
              .height = 1,
              .colourType = PNG_COLOR_TYPE_GRAY,
              .samples = {10, 20, 30, 20}};
        // Both pixels of level 20 become level 0, the black they are laid onto; 10 and 30 are
        // opaque and stay. There is no alpha channel, yet the transparency warning is expected.
        p.transparent = {20};
        cases.push_back({"greytrns.png", png(p),
                         palettedResult(4, 1, greyLevels(), {10, 0, 30, 0}, 256), true});
    }
    {
        Png p{.width = 3,
              .height = 1,
              .colourType = PNG_COLOR_TYPE_RGB,
              .samples = {200, 100, 50, 1, 2, 3, 9, 9, 9}};
        // A pixel is transparent when all three components match, which holds for the middle one
        // of the three.
        p.transparent = {1, 2, 3};
        cases.push_back({"rgbtrns.png", png(p),
                         colourResult(3, 1, {{200, 100, 50}, {0, 0, 0}, {9, 9, 9}}), true});
    }
    return cases;
}

// Every input kind, packed and extracted: the record's kind shows in the BMP
// that extraction writes (4-bit, 8-bit, or 24-bit for 15-bit records).
TEST(PackInputs, EveryKindBecomesItsRecord) {
    // The files are made and packed first, then all results are checked, so one run of pack has to
    // cope with every kind side by side. The stem of each file leads from the input to its
    // extracted BMP.
    auto cases = bmpCases();
    for (auto& c : pngCases()) cases.push_back(std::move(c));
    TempDir dir;
    std::string files;
    for (const InputCase& c : cases) {
        grptest::writeFile(dir.path() / c.file, c.bytes);
        files += " " + c.file;
    }
    const auto packed = grptool("pack -o A.GRP --tile 16" + files, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const auto extracted = grptool("extract A.GRP -o out", dir.path());
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = dir.path() / "out" / (fs::path(c.file).stem().string() + ".BMP");
        const Bytes bmp = grptest::readFile(out);
        // Makes the read of byte 28 below valid. The bits a pixel stand in bytes 28 and 29: 14
        // bytes of file header and 14 into the info header.
        ASSERT_GE(bmp.size(), 30u);
        const int bits = c.expected.palette.size() == 16    ? 4
                         : c.expected.palette.size() == 256 ? 8
                                                            : 24;
        EXPECT_EQ(bmp[28], bits) << "bits a pixel of the extracted file";
        expectSamePicture(c.expected, readBack(out), c.file);
        const std::string warning = "warning: " + c.file + ": transparency dropped";
        // Compares two truth values, so a missing warning and an unexpected one both fail. The
        // messages of all inputs are in the same text; the file's name in the searched string
        // keeps them apart.
        EXPECT_EQ(packed.err.find(warning) != std::string::npos, c.transparent) << packed.err;
    }
}

// --- extract, pack, extract -------------------------------------------------

std::map<std::string, Bytes> filesIn(const fs::path& folder) {
    // Looks at the folder itself, not at folders below it. The map sorts by name, so the lists of
    // inputs built from it, and with them the order of entries, are the same in each run.
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        files[item.path().filename().string()] = grptest::readFile(item.path());
    }
    return files;
}

// Entries of no width and of no height, 4-bit entries of odd widths (one
// with a tile a pixel narrower than the picture, whose last column keeps
// the canvas), beside 8-bit and 15-bit ones.
Bytes edgeArchive() {
    using grptest::Image;
    using grptest::Tile;
    // pixelFormat 0, 1 and 2 are the 4-bit, 8-bit and 15-bit kinds. The two paletted images carry
    // full palettes although they have no pixels, and those must survive the round trip too.
    Image empty4{.width = 0, .height = 5, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    Image empty8{.width = 0, .height = 3, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    Image empty15{.width = 4, .height = 0, .pixelFormat = 2};
    Image odd4 = grptest::wholeImage(0, 0, 7, 5);
    // A tile of 10 pixels over 9: the tenth nibble, past the picture, is 0.
    Image odd4lz{.width = 9,
                 .height = 4,
                 .pixelFormat = 0,
                 .compression = 2,
                 .palette = grptest::greyPalette(16)};
    Bytes pixels;
    for (int i = 0; i < 20; ++i) {
        // Ten pixels of 4 bits make 5 bytes a row, 20 for four rows. The last byte of each row
        // keeps its low nibble, the ninth pixel, and gets 0 in the high one: for i = 19, which is
        // 0x13, it is 0x03.
        pixels.push_back(static_cast<std::uint8_t>(i % 5 == 4 ? i & 0x0F : i * 0x37));
    }
    odd4lz.tiles.push_back(Tile{.width = 10, .height = 4, .data = grptest::lzLiterals(pixels)});
    // The builder can store names that pack refuses, such as EMPTY15.GRP with its '.', where
    // extraction cuts the name.
    return grptest::buildArchive({{"EMPTY4", empty4.build()},
                                  {"EMPTY8", empty8.build()},
                                  {"ODD4", odd4.build()},
                                  {"EMPTY15.GRP", empty15.build()},
                                  {"ODD4LZ", odd4lz.build()},
                                  {"EIGHT", grptest::wholeImage(1, 2, 11, 7).build()},
                                  {"FIFTEEN", grptest::wholeImage(2, 0, 9, 5).build()}});
}

// Extracted files pack back into archives whose extraction writes the same
// files, stored and LZ-coded: byte for byte, but for the 24-bit files of DCT
// records, which come back as 15-bit ones within one 5-bit step.
TEST(ExtractThenPack, TheSameFilesComeBack) {
    TempDir dir;
    grptest::writeFile(dir.path() / "EDGES.GRP", edgeArchive());
    // Each archive goes with the names of those extracted files that need not come back byte for
    // byte. For the archive built here that set is empty.
    const std::vector<std::pair<std::string, std::set<std::string>>> archives = {
        {grptest::quoted(GRPTOOL_DEMO_ARCHIVE), {"PLASMA.BMP"}}, {"EDGES.GRP", {}}};
    for (const auto& [archive, dct] : archives) {
        SCOPED_TRACE(archive);
        // A file left from the archive before would be taken for one of this archive's and packed
        // along with it.
        fs::remove_all(dir.path() / "first");
        const auto first = grptool("extract " + archive + " -o first", dir.path());
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const auto reference = filesIn(dir.path() / "first");
        std::string files;
        for (const auto& [name, bytes] : reference) files += " first/" + name;
        for (const std::string codec : {"stored", "lz"}) {
            SCOPED_TRACE(codec);
            fs::remove_all(dir.path() / "second");
            const auto packed = grptool("pack -o B.GRP --codec " + codec + files, dir.path());
            ASSERT_EQ(packed.exitCode, 0) << packed.err;
            // Extracted files must pack without any message, so not even a warning is allowed
            // here.
            EXPECT_EQ(packed.err, "");
            const auto second = grptool("extract B.GRP -o second", dir.path());
            ASSERT_EQ(second.exitCode, 0) << second.err;
            const auto again = filesIn(dir.path() / "second");
            // Equal counts, together with finding each reference name in the loop below, mean that
            // both folders hold the same names. at() throws on a missing name, which fails the
            // test.
            ASSERT_EQ(again.size(), reference.size());
            for (const auto& [name, bytes] : reference) {
                if (dct.count(name) == 0) {
                    EXPECT_EQ(again.at(name), bytes) << name;
                    continue;
                }
                const Picture a = readBack(dir.path() / "first" / name);
                const Picture b = readBack(dir.path() / "second" / name);
                ASSERT_EQ(a.pixels.size(), b.pixels.size()) << name;
                for (std::size_t i = 0; i < a.pixels.size(); ++i) {
                    // One step of a 5-bit component is 8, the largest difference allowed. The
                    // bytes are promoted to int before the subtraction, so a negative difference
                    // does not wrap.
                    ASSERT_LE(std::abs(a.pixels[i] - b.pixels[i]), 8) << name << " byte " << i;
                }
            }
        }
    }

    // The PNG files of extract --png pack into the same records: their
    // extraction writes the BMP files of the demo archive.
    const auto png =
        grptool("extract --png " + grptest::quoted(GRPTOOL_DEMO_ARCHIVE) + " -o png", dir.path());
    ASSERT_EQ(png.exitCode, 0) << png.err;
    // The loop above left the files of EDGES.GRP in this folder; they have to go before the demo
    // archive is extracted into it again.
    fs::remove_all(dir.path() / "first");
    ASSERT_EQ(grptool("extract " + grptest::quoted(GRPTOOL_DEMO_ARCHIVE) + " -o first", dir.path())
                  .exitCode,
              0);
    std::string files;
    for (const auto& [name, bytes] : filesIn(dir.path() / "png")) files += " png/" + name;
    ASSERT_EQ(grptool("pack -o C.GRP" + files, dir.path()).exitCode, 0);
    fs::remove_all(dir.path() / "second");
    ASSERT_EQ(grptool("extract C.GRP -o second", dir.path()).exitCode, 0);
    const auto reference = filesIn(dir.path() / "first");
    const auto again = filesIn(dir.path() / "second");
    ASSERT_EQ(again.size(), reference.size());
    for (const auto& [name, bytes] : reference) {
        // Its bytes are not compared, for the reason given above for DCT records. That it was
        // written at all still follows from the equal counts.
        if (name != "PLASMA.BMP") {
            EXPECT_EQ(again.at(name), bytes) << name;
        }
    }
}

// --- failures ---------------------------------------------------------------

Bytes smallBmp(std::uint32_t colours = 16) {
    // A valid 4 x 2 picture with index 1 in each pixel, so `colours` must be at least 2. The rows
    // are 4 bytes long and need no padding.
    const auto palette = testPalette(colours);
    return Bmp{.width = 4,
               .height = 2,
               .bits = 8,
               .palette = bmpPalette(palette),
               .coloursUsed = colours,
               .pixels = grptest::bmpRows(std::vector<std::uint32_t>(8, 1), 4, 2, 8)}
        .build();
}

bool temporaryFilesIn(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        // Matches the mark that a temporary output file carries in its name. It checks the folder
        // the archive is written to, without going into folders below it.
        if (item.path().filename().string().find(".grp2bmp-tmp-") != std::string::npos) return true;
    }
    return false;
}

// Every failing input of a run is named, beside the good ones; nothing is
// written, and an archive that was there stays as it was.
TEST(PackFailures, EveryFailureNamedAndNothingWritten) {
    TempDir dir;
    grptest::writeFile(dir.path() / "good.bmp", smallBmp());
    grptest::writeFile(
        dir.path() / "also.png",
        png(Png{.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .samples = {0, 255}}));
    Bytes cut = smallBmp();
    // Three bytes less leave the last row of 4 bytes with a single one, while the headers still
    // promise both rows in full.
    cut.resize(cut.size() - 3);
    grptest::writeFile(dir.path() / "cut.bmp", cut);
    // A row of 400 * 3 = 1200 bytes is a multiple of 4, so 480000 bytes are the complete rows. The
    // file itself is whole; it is the size of the picture that pack refuses.
    grptest::writeFile(
        dir.path() / "big.bmp",
        Bmp{.width = 400, .height = 400, .bits = 24, .pixels = Bytes(400 * 400 * 3)}.build());
    // The ending says PNG but the content is plain text. The expected message shows that the
    // content decides.
    grptest::writeFile(dir.path() / "text.png", {'h', 'e', 'l', 'l', 'o'});
    // The stem has 16 characters, one more than an entry name can hold.
    grptest::writeFile(dir.path() / "SIXTEENCHARSLONG.bmp", smallBmp());
    // Good and bad inputs are mixed, so that a run which stops at the first failure misses the
    // later ones.
    const std::string inputs =
        " good.bmp cut.bmp missing.bmp also.png big.bmp text.png SIXTEENCHARSLONG.bmp";
    const std::vector<std::string> failures = {
        "error: cut.bmp: the BMP pixel rows reach past the end of the file",
        "error: missing.bmp: No such file or directory",
        "error: big.bmp: the 15-bit picture 400x400 needs 480000 bytes",
        "error: text.png: neither a BMP nor a PNG file",
        "error: SIXTEENCHARSLONG.bmp: the name \"SIXTEENCHARSLONG\" takes 16 bytes as Shift-JIS, "
        "more than the 15 an entry name holds; give another with SIXTEENCHARSLONG.bmp=NAME",
        "error: nothing written to A.GRP",
    };
    // All runs checked by this must write to A.GRP, because the last expected line names it.
    auto expectFailures = [&](const grptest::CliResult& r) {
        EXPECT_EQ(r.exitCode, 1);
        for (const std::string& line : failures) {
            EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
        }
        EXPECT_EQ(r.err.find("good.bmp"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("also.png"), std::string::npos) << r.err;
        // As many line ends as expected messages: five bad inputs and the closing line make six. A
        // further warning, or the same failure told twice, breaks this.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                  static_cast<std::ptrdiff_t>(failures.size()))
            << r.err;
        EXPECT_FALSE(temporaryFilesIn(dir.path()));
    };

    expectFailures(grptool("pack -o A.GRP" + inputs, dir.path()));
    EXPECT_FALSE(fs::exists(dir.path() / "A.GRP"));

    // The runs before had no archive to damage. From here on there is one, and neither replacing
    // it nor appending to it may change a byte when an input fails.
    ASSERT_EQ(grptool("pack -o A.GRP good.bmp", dir.path()).exitCode, 0);
    const Bytes before = grptest::readFile(dir.path() / "A.GRP");
    expectFailures(grptool("pack -o A.GRP" + inputs, dir.path()));
    expectFailures(grptool("pack --append -o A.GRP" + inputs, dir.path()));
    EXPECT_EQ(grptest::readFile(dir.path() / "A.GRP"), before);
}

// -o names what pack may replace: an archive, anything else only with
// --force; the new file gets 0666 less the umask; a link keeps pointing at
// the archive.
TEST(PackOutput, OnlyArchivesAreReplacedWithoutForce) {
    TempDir dir;
    grptest::writeFile(dir.path() / "SKY.bmp", smallBmp());
    grptest::writeFile(
        dir.path() / "SKY.png",
        png(Png{.width = 1, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .samples = {7}}));
    // Kept to show after all the refused runs that the picture standing in the way was not
    // touched.
    const Bytes picture = grptest::readFile(dir.path() / "SKY.png");
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* args;
        const char* message;
    };
    // --force lifts the refusal to replace a file of another kind, but not the one to append: that
    // needs an archive to add to, and SKY.png is none.
    const Case refused[] = {
        {"pack -o SKY.png SKY.bmp",
         "error: SKY.png: exists and is not an archive (the directory size "},
        {"pack --append -o SKY.png SKY.bmp", "error: SKY.png: cannot append: "},
        {"pack --append --force -o SKY.png SKY.bmp", "error: SKY.png: cannot append: "},
        {"pack -o folder SKY.bmp", "error: folder: is a folder"},
        {"pack -o nowhere/A.GRP SKY.bmp",
         "error: nowhere/A.GRP: the folder nowhere does not exist"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        const auto r = grptool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(grptest::readFile(dir.path() / "SKY.png"), picture);

    const auto forced = grptool("pack --force -o SKY.png SKY.bmp", dir.path());
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // list succeeds, so the file is an archive now in spite of its ending.
    EXPECT_EQ(grptool("list SKY.png", dir.path()).exitCode, 0);

    // Modes and links, through a shell with its own umask.
    const auto shell = [&](const std::string& command) {
        // The umask is set inside the shell, so the test process keeps its own. The inner quotes
        // protect the path of the program within the command, the outer ones hand the whole
        // command to -c as one argument.
        return grptest::runProgram(
            "/bin/sh",
            "-c " + grptest::quoted("umask 027 && " + grptest::quoted(GRPTOOL_EXE) + " " + command),
            dir.path());
    };
    ASSERT_EQ(shell("pack -o real.GRP SKY.bmp").exitCode, 0);
    // 0666 less 027 is 0640: the owner reads and writes, the group reads, others get nothing. A
    // file left with the narrower mode typical of temporaries would fail here.
    EXPECT_EQ(fs::status(dir.path() / "real.GRP").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.GRP", dir.path() / "link.GRP");
    // The archive is named through the link. Putting a finished file in the link's place would
    // leave real.GRP without the new entry, so both the link and the content behind it are
    // checked.
    ASSERT_EQ(shell("pack --append -o link.GRP SKY.bmp=OTHER").exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.GRP"));
    const auto listed = grptool("list real.GRP", dir.path());
    EXPECT_NE(listed.out.find("OTHER"), std::string::npos) << listed.out;
    EXPECT_FALSE(temporaryFilesIn(dir.path()));
}

// --- names ------------------------------------------------------------------

TEST(PackNames, FileEqualsNameAndNamesThatCannotBeStored) {
    TempDir dir;
    // The file x=y has no ending at all, so its kind has to be found from its content.
    for (const char* file : {"A_NAME_LONGER_THAN_15.bmp", "a.bmp", "e=mc2.bmp", "x=y"}) {
        grptest::writeFile(dir.path() / file, smallBmp());
    }
    fs::create_directory(dir.path() / "sub");
    grptest::writeFile(dir.path() / "sub" / "a.bmp", smallBmp());
    // A '=' splits where its left side is a file: e=mc2.bmp is no split,
    // x=y=Z is x=y named Z.
    const auto ok =
        grptool("pack -o A.GRP A_NAME_LONGER_THAN_15.bmp=SHORT a.bmp=\xE7\xB5\xB5 e=mc2.bmp x=y=Z",
                dir.path());
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    const auto listed = grptool("list A.GRP", dir.path());
    // The blanks around each name make it match as a whole word of the listing; a bare Z or SHORT
    // could also be found inside something longer.
    for (const char* name : {" SHORT ", " \xE7\xB5\xB5 ", " e=mc2 ", " Z "}) {
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << "\n" << listed.out;
    }

    struct Case {
        const char* inputs;
        const char* message;
    };
    // Lengths count in the stored encoding. The character used here takes three bytes in UTF-8 and
    // two in Shift-JIS, so eight of them make 16. With --raw-names the bytes count as given: five
    // characters and two more bytes make 17.
    const Case cases[] = {
        {"A_NAME_LONGER_THAN_15.bmp",
         "error: A_NAME_LONGER_THAN_15.bmp: the name \"A_NAME_LONGER_THAN_15\" takes 21 bytes as "
         "Shift-JIS, more than the 15 an entry name holds; give another with "
         "A_NAME_LONGER_THAN_15.bmp=NAME"},
        // Eight characters of two bytes each.
        {"a.bmp=\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5"
         "\xB5\xE7\xB5\xB5",
         "takes 16 bytes as Shift-JIS, more than the 15"},
        {"a.bmp=SUN\xF0\x9F\x98\x80",
         "error: a.bmp: the name \"SUN\xF0\x9F\x98\x80\" holds U+1F600 \"\xF0\x9F\x98\x80\", which "
         "Shift-JIS cannot write; give another with a.bmp=NAME"},
        // Bytes that are no UTF-8 characters (text/utf8.h): Shift-JIS, an
        // overlong NUL, a surrogate. Read as Shift-JIS, the last two end
        // in a byte 0x80 of no character, a C1 control: the message
        // escapes it (common/printable.h).
        {"a.bmp=\x8A\x47", "error: a.bmp: the name \"\x8A\x47\" is not UTF-8 text"},
        {"a.bmp=A\xE0\x80\x80", "error: a.bmp: the name \"A\xE0\x80\\x80\" is not UTF-8 text"},
        {"a.bmp=\xED\xA0\x80", "error: a.bmp: the name \"\xED\xA0\\x80\" is not UTF-8 text"},
        {"a.bmp=x.y", "error: a.bmp: the name \"x.y\" holds a '.', where extraction would cut it"},
        {"a.bmp=", "error: a.bmp: an empty name cannot be stored"},
        {"a.bmp sub/a.bmp",
         "error: sub/a.bmp: the name \"a\" is taken by a.bmp; give another with sub/a.bmp=NAME"},
        {"--raw-names a.bmp=\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5\xB5\xE7\xB5",
         "takes 17 bytes, more than the 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        const auto r = grptool(std::string("pack -o B.GRP ") + c.inputs, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The cases share one output name, so this single check covers all of them.
    EXPECT_FALSE(fs::exists(dir.path() / "B.GRP"));
}

// --- transparency and palettes ----------------------------------------------

TEST(PackColours, BackgroundAndAutoPalette) {
    TempDir dir;
    // RGBA, grey and alpha, a palette with tRNS.
    grptest::writeFile(dir.path() / "rgba.png",
                       png(Png{.width = 2,
                               .height = 1,
                               .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                               .samples = {200, 100, 0, 128, 9, 9, 9, 0}}));
    grptest::writeFile(dir.path() / "ga.png", png(Png{.width = 2,
                                                      .height = 1,
                                                      .colourType = PNG_COLOR_TYPE_GRAY_ALPHA,
                                                      .samples = {240, 255, 240, 0}}));
    grptest::writeFile(dir.path() / "pal.png",
                       png(Png{.width = 2,
                               .height = 1,
                               .colourType = PNG_COLOR_TYPE_PALETTE,
                               .samples = {0, 1},
                               .palette = {{{255, 255, 255}}, {{16, 32, 48}}},
                               .paletteAlpha = {64}}));
    const auto r = grptool("pack -o A.GRP --background 4080c0 rgba.png ga.png pal.png", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With a background given, the transparency is used and not dropped, so no warning may appear.
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(grptool("extract A.GRP -o out", dir.path()).exitCode, 0);
    // (c * a + b * (255 - a) + 127) / 255 onto 0x40, 0x80, 0xC0.
    expectSamePicture(colourResult(2, 1, {{132, 114, 96}, {64, 128, 192}}),
                      readBack(dir.path() / "out" / "rgba.BMP"), "rgba");
    // Grey laid onto a colour is colour: a 15-bit record.
    expectSamePicture(colourResult(2, 1, {{240, 240, 240}, {64, 128, 192}}),
                      readBack(dir.path() / "out" / "ga.BMP"), "ga");
    // The blend is done on the palette: white at alpha 64 gives red (255 * 64 + 64 * 191 + 127) /
    // 255 = 112, and 160 and 208 in the same way. The second entry has no alpha value and stays.
    // The record therefore remains a 4-bit one.
    expectSamePicture(palettedResult(2, 1, {{112, 160, 208}, {16, 32, 48}}, {0, 1}, 16),
                      readBack(dir.path() / "out" / "pal.BMP"), "pal");
    // Onto grey, grey stays grey.
    ASSERT_EQ(grptool("pack -o G.GRP --background 808080 ga.png", dir.path()).exitCode, 0);
    ASSERT_EQ(grptool("extract G.GRP -o grey", dir.path()).exitCode, 0);
    // The opaque pixel keeps its level of 240; the transparent one takes the background's 0x80,
    // which is 128.
    std::vector<std::uint8_t> levels = {240, 128};
    expectSamePicture(palettedResult(2, 1, greyLevels(), levels, 256),
                      readBack(dir.path() / "grey" / "ga.BMP"), "grey ga");

    // --palette auto: 24-bit pictures of up to 16 and 256 colours (as 15-bit
    // colour tells them apart) become 4-bit and 8-bit records; more stay 15-bit.
    auto manyColours = [](std::uint32_t count) {
        std::vector<std::uint32_t> words;
        // The 400 pixels are more than the largest count of 257, so each colour occurs at least
        // once.
        for (std::uint32_t i = 0; i < 40 * 10; ++i) {
            // Two shades a colour that 15-bit colour does not tell apart.
            const std::uint32_t c = i % count;
            // The low five bits of c go to the top of blue, the rest to the top of green, so each
            // c is a colour of its own in 15 bits: c = 33 gives blue 8 and green 8. Red is 0 or 1
            // and rounds to 0 either way.
            words.push_back((c % 32) << 3 | (c / 32) << 11 | (i % 2) << 16);
        }
        return Bmp{
            .width = 40, .height = 10, .bits = 24, .pixels = grptest::bmpRows(words, 40, 10, 24)}
            .build();
    };
    grptest::writeFile(dir.path() / "c16.bmp", manyColours(16));
    grptest::writeFile(dir.path() / "c256.bmp", manyColours(256));
    grptest::writeFile(dir.path() / "c257.bmp", manyColours(257));
    ASSERT_EQ(
        grptool("pack -o P.GRP --palette auto c16.bmp c256.bmp c257.bmp", dir.path()).exitCode, 0);
    ASSERT_EQ(grptool("extract P.GRP -o auto", dir.path()).exitCode, 0);
    for (const auto& [name, bits] :
         {std::pair{"c16", 4}, std::pair{"c256", 8}, std::pair{"c257", 24}}) {
        const Bytes bmp = grptest::readFile(dir.path() / "auto" / (std::string(name) + ".BMP"));
        EXPECT_EQ(bmp[28], bits) << name;
        // The packed picture is compared with the rounded colours of its source through colourAt,
        // so the order in which the automatic palette lists its colours does not matter.
        const Picture original = readBack(dir.path() / (std::string(name) + ".bmp"));
        const Picture back = readBack(dir.path() / "auto" / (std::string(name) + ".BMP"));
        std::vector<Rgb> rounded;
        for (std::uint32_t y = 0; y < 10; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) rounded.push_back(original.colourAt(x, y));
        }
        Picture expected = colourResult(40, 10, rounded);
        for (std::uint32_t y = 0; y < 10; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                ASSERT_EQ(back.colourAt(x, y), expected.colourAt(x, y)) << name;
            }
        }
    }

    const auto usage = grptool("pack -o X.GRP --background 12345 rgba.png", dir.path());
    // Five digits are no colour. A mistake in the command line ends with 2, where inputs that fail
    // end with 1.
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--background"), std::string::npos) << usage.err;
    const auto help = grptool("pack --help", dir.path());
    for (const char* text :
         {"a grey PNG (any depth): an 8-bit record", "FILE=NAME", "Exit codes"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

// --- the readers on damaged files --------------------------------------------

TEST(PictureReaders, DamagedFilesAreRefusedWithWhatIsWrong) {
    const Bytes rows = grptest::bmpRows(std::vector<std::uint32_t>(8, 0x1234), 4, 2, 16);
    // The file the mask and header cases are cut from. Behind 14 and 40 bytes of headers the red,
    // green and blue masks start at bytes 54, 58 and 62 and the 16 bytes of pixels at 66.
    const Bytes masked = Bmp{.width = 4,
                             .height = 2,
                             .bits = 16,
                             .compression = 3,
                             .masks = {0xF800, 0x07E0, 0x001F},
                             .pixels = rows}
                             .build();
    // Overwrites bytes in a copy, so the base file stays whole for the next case. The bytes must
    // fit inside the file; nothing here makes it longer.
    auto patched = [](Bytes b, std::size_t at, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const auto palette = bmpPalette(testPalette(4));
    // The 4-colour palette takes bytes 54 to 69 and the 8 bytes of RLE data follow: four pixels of
    // index 1, end of line, four of index 2, end of the picture.
    const Bytes rle = Bmp{
        .width = 4,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .palette = palette,
        .coloursUsed = 4,
        .pixels = {4, 1, 0, 0, 4, 2, 0,
                   1}}.build();
    Bytes rleCut = rle;
    rleCut.resize(rle.size() - 4);  // the second row's run and the end
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The patches are little-endian: {0x0F, 0xF0, 0, 0} is the mask 0x0000F00F, and {0, 0, 1, 0}
    // at byte 22 is a height of 65536, one past the limit. Byte 10 holds where the pixels start,
    // 14 the size of the info header, 28 the bits a pixel. The patched run with index 9 lies in
    // the first stored row, which is the bottom one, hence y = 1.
    const Case cases[] = {
        {"a mask of two runs", patched(masked, 54, {0x0F, 0xF0, 0, 0}),
         "red mask 0x0000F00F is not one run of bits inside a pixel of 16 bits"},
        {"a mask past 16 bits", patched(masked, 58, {0, 0, 1, 0}), "green mask 0x00010000"},
        {"masks past the end", Bytes(masked.begin(), masked.begin() + 60),
         "masks reach past the end"},
        {"an info header of 30 bytes", patched(masked, 14, {30}), "30 bytes is of no known kind"},
        {"an info header past the end", patched(masked, 14, {0, 1}), "reaches past the end"},
        {"an RLE index past the palette", patched(rle, rle.size() - 8, {4, 9}),
         "pixel (0, 1) has index 9, beyond the 4-colour palette"},
        {"RLE data cut short", rleCut, "the RLE8 data ends at byte 4 in row 1 of 2"},
        {"RLE data past the end", patched(rle, 10, {0xFF, 0, 0, 0}), "lies past the end"},
        {"a palette past the end", Bytes(rle.begin(), rle.begin() + 60),
         "the BMP palette of 4 entries reaches past the end"},
        {"24 bits with masks", patched(masked, 28, {24}), "masks are for 16 and 32 bits"},
        {"too high", patched(masked, 22, {0, 0, 1, 0}), "larger than 65535 pixels a side"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(grptool::readBmp(c.file, error).has_value()) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // Both base files must read without error. Otherwise the cases above might be refused for
    // something other than their patch.
    EXPECT_TRUE(grptool::readBmp(masked, error).has_value()) << error;
    EXPECT_TRUE(grptool::readBmp(rle, error).has_value()) << error;

    // PNG: cut short, an index past a short palette.
    const Bytes good = png(Png{.width = 3,
                               .height = 2,
                               .colourType = PNG_COLOR_TYPE_PALETTE,
                               .depth = 2,
                               .samples = {0, 1, 3, 1, 0, 1},
                               .palette = pngPalette(testPalette(2))});
    // The file is well formed, but 2 bits a pixel can hold indices up to 3 and the palette has two
    // entries.
    EXPECT_FALSE(grptool::readPng(good, error).has_value());
    EXPECT_NE(error.find("pixel (2, 0) has index 3, beyond the 2-colour palette"),
              std::string::npos)
        << error;
    // The closing IEND chunk takes 12 bytes, so cutting 20 also takes the last 8 of the chunk
    // before it. The header is still whole, and the failure comes while the picture is decoded.
    EXPECT_FALSE(grptool::readPng(Bytes(good.begin(), good.end() - 20), error).has_value());
    EXPECT_NE(error.find("the PNG cannot be decoded"), std::string::npos) << error;
    // 20 bytes reach through the 8-byte signature, the length and type of the first chunk and the
    // width, so the header itself is incomplete and the message is a different one.
    EXPECT_FALSE(grptool::readPng(Bytes(good.begin(), good.begin() + 20), error).has_value());
    EXPECT_NE(error.find("not a readable PNG file"), std::string::npos) << error;
}

}  // namespace
