// The fast paths of the DCT tile decoder against the plain stages they stand
// in for (tests/dct/reference_stages.h), over many random inputs: the bit
// window and look-up code reader against decodeBlock, the sparse transform
// against the whole one, the whole-row colour conversion against
// storeMacroblock, and whole tiles against a decode put together from those
// plain stages; the transform and colour steps with the scalar and, where
// the processor has them, the AVX2 kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "common/cpu_features.h"
#include "dct/bit_reader.h"
#include "dct/bit_window.h"
#include "dct/coefficients.h"
#include "dct/dct_avx2.h"
#include "dct/dct_stream_writer.h"
#include "dct/idct.h"
#include "dct/jpeg_load.h"
#include "dct/macroblock.h"
#include "dct/reference_stages.h"

namespace {

using grp::ByteView;
using grp::DctBlock;
using grp::DctComponent;
using grp::JpegLoad;
using Bytes = std::vector<std::uint8_t>;

// Runs `check` with the scalar kernels and, where the processor has them,
// the AVX2 ones; the default choice is restored afterwards.
template <typename Check>
void withEachKernel(Check check) {
    const bool initial = grp::simdAllowed();
    for (const bool avx2 : {false, true}) {
        grp::allowSimd(avx2);
        if (avx2 && !grp::useAvx2()) continue;  // no AVX2 here
        SCOPED_TRACE(avx2 ? "AVX2 kernels" : "scalar kernels");
        check();
    }
    grp::allowSimd(initial);
}

DctComponent componentOf(std::size_t b) {
    return b == 0   ? DctComponent::Chroma0
           : b == 1 ? DctComponent::Chroma1
                    : DctComponent::Luminance;
}

// A tile header (quantScale, version) and `streamBytes` random stream bytes;
// `density` chooses how many bits are 1, from sparse (long codes, twelve 0
// bits) to dense (short codes, long DC sizes).
Bytes randomTile(std::mt19937& random, std::size_t streamBytes, int quantScale, int version,
                 int density) {
    Bytes tile(8 + streamBytes);
    tile[4] = static_cast<std::uint8_t>(quantScale);
    tile[6] = static_cast<std::uint8_t>(version);
    for (std::size_t i = 8; i < tile.size(); ++i) {
        std::uint8_t b = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (static_cast<int>(random() % 8) < density) b |= static_cast<std::uint8_t>(1u << bit);
        }
        tile[i] = b;
    }
    return tile;
}

// A tile coded by the test stream writer from random sparse blocks, the
// usual shape of picture data: small levels, mostly at low frequencies,
// now and then an escape.
Bytes writerTile(std::mt19937& random, int macroblocks, int quantScale) {
    grp::DctStreamWriter writer(3);
    std::array<int, 3> dc{};
    for (int m = 0; m < macroblocks; ++m) {
        std::array<DctBlock, 6> blocks{};
        for (std::size_t b = 0; b < 6; ++b) {
            int& predictor = dc[b < 2 ? b : 2];
            predictor += 4 * (static_cast<int>(random() % 41) - 20);
            predictor = std::clamp(predictor, -1000, 1000);
            blocks[b][0] = static_cast<std::int16_t>(predictor);
            const int coded = static_cast<int>(random() % 20);
            for (int k = 0; k < coded; ++k) {
                const std::size_t at = 1 + random() % (random() % 4 == 0 ? 63 : 15);
                const int level = random() % 16 == 0 ? static_cast<int>(random() % 1023) - 511
                                                     : static_cast<int>(random() % 9) - 4;
                blocks[b][at] = static_cast<std::int16_t>(level);
            }
        }
        writer.macroblock(blocks);
    }
    return writer.tile(static_cast<std::uint8_t>(quantScale));
}

TEST(DctFastPath, LookUpCodeReaderMatchesDecodeBlock) {
    // Large enough that big levels wrap their products.
    constexpr int kQuantScale = 201;
    std::mt19937 random(21);
    for (int round = 0; round < 1500; ++round) {
        const int version = round % 5 == 0 ? 2 : 3;
        const Bytes tile = round % 3 == 0
                               ? writerTile(random, 1 + static_cast<int>(random() % 8), kQuantScale)
                               : randomTile(random, random() % 300, kQuantScale, version,
                                            1 + static_cast<int>(random() % 7));
        const ByteView data(tile);
        grp::DctTileState fast = grp::startDctTile(data);
        grp::DctUnitReader fastReader;
        std::size_t fastPos = fastReader.start(data);
        grptest::DctReferenceStages plain;
        std::size_t readPos = plain.startTile(data);
        grp::DctBitWindow window(data);
        for (int b = 0; b < 60; ++b) {
            const DctComponent component = componentOf(static_cast<std::size_t>(b % 6));
            std::array<std::int32_t, 64> got{};
            DctBlock want;
            want.fill(0x5555);
            const std::int32_t last = grp::decodeBlockFast(window, fast, got, component);
            plain.decodeBlock(data, readPos, want, component);
            // The plain block dequantised: (c * matrix * quantScale) >> 5, the
            // DC without quantScale, products wrapping.
            std::array<std::int32_t, 64> dequantised{};
            for (std::size_t i = 0; i < 64; ++i) {
                const std::size_t p = grp::kZigzag[i];
                const std::uint32_t factor =
                    static_cast<std::uint32_t>(grp::kQuantMatrix[p]) *
                    (i == 0 ? 1u : static_cast<std::uint32_t>(kQuantScale));
                dequantised[p] =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(want[i]) * factor) >> 5;
            }
            ASSERT_EQ(got, dequantised) << "round " << round << " block " << b;
            ASSERT_EQ(fast.dcPredictor, plain.predictors());
            // `last` is the last index coded: nothing after it is non-zero.
            ASSERT_TRUE(std::all_of(want.begin() + last + 1, want.end(),
                                    [](std::int16_t v) { return v == 0; }));
            fastReader.resume(data, window.consumed(), fastPos);
            ASSERT_EQ(fastPos, readPos) << "round " << round << " block " << b;
            ASSERT_EQ(fastReader.bitsConsumed(), plain.bitsConsumed());
            ASSERT_EQ(fastReader.ranPastEnd(data, fastPos), plain.ranPastEnd(data, readPos));
            ASSERT_EQ(grp::dctStreamRanOut(data, window.consumed()),
                      plain.ranPastEnd(data, readPos));
        }
        // The unit reader goes on from where the window stopped.
        ASSERT_EQ(fastReader.getBits(32, data, fastPos), plain.getBits(32, data, readPos));
    }
}

TEST(DctFastPath, SparseTransformMatchesTheWholeOne) {
    withEachKernel([] {
        std::mt19937 random(22);
        for (int round = 0; round < 100000; ++round) {
            const auto last = static_cast<std::int32_t>(round % 3 == 0 ? 0 : random() % 64);
            DctBlock block{};
            for (std::int32_t i = 0; i <= last; ++i) {
                // Mostly picture-like values; every eighth block takes the whole
                // 16-bit range, where the 32-bit sums wrap.
                block[static_cast<std::size_t>(i)] =
                    round % 8 == 0 ? static_cast<std::int16_t>(random())
                    : random() % 3 == 0
                        ? std::int16_t{0}
                        : static_cast<std::int16_t>(static_cast<int>(random() % 129) - 64);
            }
            const auto quantScale = static_cast<std::int32_t>(random() % 256);
            DctBlock got, want;
            grptest::sparseInverseDct(block, quantScale, last, got);
            grptest::referenceInverseDct(block, quantScale, want);
            ASSERT_EQ(got, want) << "round " << round << " last " << last;
        }
    });
}

// The AVX2 transform takes its products in 16 bits while every dequantised
// value lies within -511..511. Blocks at the ends of that range with the
// signs of one output's cosines, so that one column-pass output and then
// one sample are as large as the range allows; the same with a magnitude
// just past it; and with one value (at each position in turn) outside it.
TEST(DctFastPath, TransformAtTheEndsOfTheWordRange) {
    // The sign of cos((2j + 1) k pi / 16), the factor of input k in output j.
    const auto sign = [](std::size_t j, std::size_t k) {
        return std::cos(static_cast<double>((2 * j + 1) * k) * 3.14159265358979 / 16) > 0 ? 1 : -1;
    };
    struct Case {
        std::int32_t magnitude;
        std::int32_t outside;  // 0: none
    };
    constexpr Case kCases[] = {{511, 0},   {512, 0},    {1023, 0},
                               {511, 512}, {511, -512}, {511, INT32_MIN}};
    withEachKernel([&] {
        for (const Case& c : kCases) {
            for (std::size_t n = 0; n < 2 * 64 * 2; ++n) {
                const std::size_t row = n / 2 % 8, column = n / 16 % 8;
                const std::int32_t flip = n % 2 == 0 ? 1 : -1;
                // Scan indices up to 9 cover the top left 4x4, the blocks of
                // four rows and columns.
                const std::int32_t last = n < 128 ? 63 : 9;
                std::array<std::int32_t, 64> f{};
                for (std::size_t i = 0; i <= static_cast<std::size_t>(last); ++i) {
                    const std::size_t p = grp::kZigzag[i];
                    f[p] = flip * c.magnitude * sign(row, p / 8) * sign(column, p % 8);
                }
                if (c.outside != 0) {
                    f[grp::kZigzag[n % static_cast<std::size_t>(last + 1)]] = c.outside;
                }
                DctBlock want, got;
                grptest::referenceTransform(f, want);
                grp::transformDequantised(f, last, got);
                ASSERT_EQ(got, want)
                    << "magnitude " << c.magnitude << " outside " << c.outside << " case " << n;
                ASSERT_EQ(f, decltype(f){}) << "the values are left 0";
            }
        }
    });
}

TEST(DctFastPath, WholeRowColourConversionMatchesStoreMacroblock) {
    withEachKernel([] {
        std::mt19937 random(23);
        for (int round = 0; round < 3000; ++round) {
            grp::MacroblockSamples samples;
            for (auto& block : samples) {
                for (auto& v : block) {
                    v = round % 4 == 0
                            ? static_cast<std::int16_t>(random())
                            : static_cast<std::int16_t>(static_cast<int>(random() % 400) - 200);
                }
            }
            // Inside the tile, at its edges and partly outside it.
            const int width = 1 + static_cast<int>(random() % 64);
            const int height = 1 + static_cast<int>(random() % 64);
            const int x = 16 * static_cast<int>(random() % 5);
            const int y = 16 * static_cast<int>(random() % 5);
            const std::size_t size = static_cast<std::size_t>(3 * width * height) -
                                     (random() % 4 == 0 ? random() % 50 : 0) % (3 * width * height);
            Bytes got(size, 0xA5), want(size, 0xA5);
            grp::storeMacroblockFast(samples, got, width, height, x, y);
            grp::storeMacroblock(samples, want, width, height, x, y);
            ASSERT_EQ(got, want) << "round " << round;
        }
    });
}

// The AVX2 kernel takes the chroma terms in 16 bits while every chroma
// sample lies within -16384..16383: samples at the ends of that range, with
// one sample (at each position in turn) just past them or not, and
// luminance at its ends.
TEST(DctFastPath, ColourConversionAtTheEndsOfTheWordTermsRange) {
    constexpr std::int16_t kInside[] = {-16384, -16383, -1, 0, 16382, 16383};
    constexpr std::int16_t kOdd[] = {0, -16385, 16384, -32768, 32767};
    constexpr std::int16_t kLuma[] = {-32768, -200, 0, 255, 32767};
    withEachKernel([&] {
        std::mt19937 random(29);
        for (const std::int16_t odd : kOdd) {
            for (std::size_t position = 0; position < 128; ++position) {
                grp::MacroblockSamples samples;
                for (std::size_t b = 0; b < 6; ++b) {
                    for (auto& v : samples[b]) {
                        v = b < 4 ? kLuma[random() % std::size(kLuma)]
                                  : kInside[random() % std::size(kInside)];
                    }
                }
                samples[4 + position / 64][position % 64] = odd;
                Bytes got(3 * 16 * 16, 0xA5), want(3 * 16 * 16, 0xA5);
                grp::storeMacroblockFast(samples, got, 16, 16, 0, 0);
                grp::storeMacroblock(samples, want, 16, 16, 0, 0);
                ASSERT_EQ(got, want) << "sample " << odd << " at " << position;
            }
        }
    });
}

// A tile decoded with the plain stages one macroblock at a time.
Bytes plainDecode(const Bytes& tile, int width, int height, bool& ranOut) {
    const ByteView data(tile);
    grptest::DctReferenceStages stages;
    std::size_t readPos = stages.startTile(data);
    Bytes pixels(static_cast<std::size_t>(3 * width * height), 0);
    std::array<DctBlock, 6> coefficients;
    for (int x = 0; x < width; x += 16) {
        for (int y = 0; y < height; y += 16) {
            for (std::size_t b = 0; b < 6; ++b) {
                stages.decodeBlock(data, readPos, coefficients[b], componentOf(b));
            }
            grp::MacroblockSamples samples;
            const std::int32_t scale = stages.quantScale();
            for (std::size_t b = 0; b < 4; ++b) {
                grptest::referenceInverseDct(coefficients[b + 2], scale, samples[b]);
            }
            grptest::referenceInverseDct(coefficients[0], scale, samples[4]);
            grptest::referenceInverseDct(coefficients[1], scale, samples[5]);
            grp::storeMacroblock(samples, pixels, width, height, x, y);
        }
    }
    ranOut = stages.ranPastEnd(data, readPos);
    return pixels;
}

TEST(DctFastPath, WholeTilesMatchThePlainStages) {
    withEachKernel([] {
        std::mt19937 random(24);
        for (int round = 0; round < 400; ++round) {
            const int width = 1 + static_cast<int>(random() % 80);
            const int height = 1 + static_cast<int>(random() % 80);
            const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
            const int quantScale = static_cast<int>(random() % 32);
            const Bytes tile =
                round % 2 == 0
                    ? writerTile(random, macroblocks - static_cast<int>(random() % 2), quantScale)
                    : randomTile(random, random() % 2000, quantScale, round % 6 == 1 ? 1 : 3,
                                 1 + static_cast<int>(random() % 7));
            bool ranOut = false;
            const Bytes want = plainDecode(tile, width, height, ranOut);
            JpegLoad fast(width, height);
            Bytes got(want.size(), 0);
            const grp::DctResult result = fast.decode(ByteView(tile), got);
            ASSERT_EQ(got, want) << "round " << round << " " << width << "x" << height;
            ASSERT_EQ(result.streamRanOut, ranOut) << "round " << round;
        }
    });
}

}  // namespace
