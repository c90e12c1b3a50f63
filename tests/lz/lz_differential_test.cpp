// The optimised LZ decoder against the plain one (lz_reference_decoder):
// over streams of every kind, well-formed and damaged, both must write the
// same bytes, report the same count and stop for the same reason. The
// optimised decoder may overwrite the buffer past the bytes it reports
// written (its block moves reach past a token's end), but never past the
// buffer's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/cpu_features.h"
#include "lz/decode_lz.h"
#include "lz/lz_encoder.h"
#include "lz/lz_reference_decoder.h"
#include "support/lz_stream_writer.h"

namespace {

using grp::ByteView;
using grptest::Bytes;

// Bytes after the buffer handed to the optimised decoder, which it must
// leave as they are.
constexpr std::size_t kGuard = 64;

// Decodes `stream` with both decoders into buffers of `capacity` bytes that
// start out alike (a byte pattern, so that stray writes show), the
// optimised one in both builds of its fast loop (the AVX2 one where the
// processor has it).
void expectSameDecoding(const Bytes& stream, std::size_t capacity, const std::string& what) {
    Bytes slow(capacity);
    for (std::size_t i = 0; i < capacity; ++i) slow[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const grp::LzResult want = grptest::referenceDecodeLz(ByteView(stream), slow);
    const auto written = static_cast<std::ptrdiff_t>(want.written);
    for (const bool avx2 : {false, true}) {
        grp::allowSimd(avx2);
        const std::string build = what + (grp::useAvx2Bmi() ? " (AVX2)" : " (plain)");
        Bytes fast(capacity + kGuard);
        for (std::size_t i = 0; i < fast.size(); ++i)
            fast[i] = static_cast<std::uint8_t>(i * 7 + 3);
        grp::DecodeLZ tile(1, 1);
        const grp::LzResult got = tile.decode(ByteView(stream), std::span(fast).first(capacity));
        grp::allowSimd(true);
        ASSERT_EQ(got.stop, want.stop) << build;
        ASSERT_EQ(got.written, want.written) << build;
        ASSERT_EQ(got.outputSize, want.outputSize) << build;
        const auto differs = std::mismatch(fast.begin(), fast.begin() + written, slow.begin());
        ASSERT_TRUE(differs.first == fast.begin() + written)
            << build << ": first difference at byte " << differs.first - fast.begin();
        for (std::size_t i = capacity; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i], static_cast<std::uint8_t>(i * 7 + 3))
                << build << ": written past the end of the buffer, at byte " << i;
        }
    }
}

// Inputs of the kinds an encoder meets: noise, runs, short periods (which
// the decoder copies with overlap), long repeats and picture-like ramps.
Bytes makeInput(std::mt19937& random, std::size_t size) {
    Bytes input;
    while (input.size() < size) {
        const std::size_t piece = 1 + random() % 600;
        switch (random() % 6) {
            case 0:
                for (std::size_t i = 0; i < piece; ++i)
                    input.push_back(static_cast<std::uint8_t>(random()));
                break;
            case 1: input.insert(input.end(), piece, static_cast<std::uint8_t>(random())); break;
            case 2: {
                const std::size_t period = 2 + random() % 20;
                Bytes pattern(period);
                for (auto& b : pattern) b = static_cast<std::uint8_t>(random());
                for (std::size_t i = 0; i < piece; ++i) input.push_back(pattern[i % period]);
                break;
            }
            case 3:
                if (input.size() > 10) {
                    const std::size_t from = random() % input.size();
                    for (std::size_t i = 0; i < piece; ++i)
                        input.push_back(input[from + i % (input.size() - from)]);
                }
                break;
            case 4: {
                const auto start = static_cast<int>(random() % 256);
                for (std::size_t i = 0; i < piece; ++i)
                    input.push_back(static_cast<std::uint8_t>(
                        start + static_cast<int>(i / (1 + random() % 4))));
                break;
            }
            default:
                for (std::size_t i = 0; i < piece; ++i)
                    input.push_back(static_cast<std::uint8_t>(random() % 3));
                break;
        }
    }
    input.resize(size);
    return input;
}

TEST(LzDifferential, EncoderStreamsWithEveryCapacity) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = round < 200 ? random() % 3000 : random() % 60000;
        const Bytes input = makeInput(random, size);
        const Bytes stream = grp::encodeLz(input);
        const std::string what = "round " + std::to_string(round);
        // Exactly the size, room to spare, and too little room.
        expectSameDecoding(stream, size, what + " exact");
        expectSameDecoding(stream, size + 100, what + " roomy");
        if (size > 0) expectSameDecoding(stream, random() % size, what + " short");
    }
}

TEST(LzDifferential, TruncatedAndDamagedEncoderStreams) {
    std::mt19937 random(11);
    for (int round = 0; round < 600; ++round) {
        const Bytes input = makeInput(random, 1 + random() % 5000);
        Bytes stream = grp::encodeLz(input);
        const std::string what = "round " + std::to_string(round);
        if (round % 3 == 0) {
            stream.resize(random() % (stream.size() + 1));
        } else {
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int f = 0; f < flips; ++f) {
                const std::size_t at = 4 + random() % (stream.size() - 4);
                stream[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
        }
        if (round % 5 == 0 && stream.size() >= 3) stream[2] = static_cast<std::uint8_t>(random());
        expectSameDecoding(stream, input.size() + random() % 64, what);
    }
}

TEST(LzDifferential, RandomBytes) {
    std::mt19937 random(13);
    for (int round = 0; round < 2000; ++round) {
        Bytes stream(random() % 400);
        // Small bytes make long runs of literal flags and short codes; bytes
        // with their high bits set, and runs of 0xFF, make long matches and
        // long extensions, up to 32 1 bits.
        const int mode = round % 4;
        for (auto& b : stream) {
            const auto r = static_cast<std::uint8_t>(random());
            b = mode == 0   ? r
                : mode == 1 ? static_cast<std::uint8_t>(r & 0x0F)
                : mode == 2 ? static_cast<std::uint8_t>(r | 0xF0)
                            : (random() % 10 != 0 ? std::uint8_t{0xFF} : r);
        }
        expectSameDecoding(stream, random() % 3000, "round " + std::to_string(round));
    }
}

TEST(LzDifferential, CraftedTokensWithLongExtensions) {
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        grptest::LzStreamWriter writer;
        std::size_t size = 0;
        const int tokens = 1 + static_cast<int>(random() % 200);
        for (int t = 0; t < tokens; ++t) {
            const auto kind = random() % 4;
            if (kind == 0 || size == 0) {
                const int run = 1 + static_cast<int>(random() % 40);
                for (int r = 0; r < run; ++r) writer.literal(static_cast<std::uint8_t>(random()));
                size += static_cast<std::size_t>(run);
            } else if (kind == 1) {
                const auto distance =
                    static_cast<std::uint32_t>(1 + random() % std::min<std::size_t>(256, size));
                const auto length = static_cast<std::uint32_t>(2 + random() % 70);
                std::optional<int> k;
                if (length >= 6 && random() % 2) k = 6 + static_cast<int>(random() % 26);
                writer.shortMatch(distance, length, k);
                size += length;
            } else {
                const auto distance =
                    static_cast<std::uint32_t>(1 + random() % std::min<std::size_t>(8192, size));
                const auto length = static_cast<std::uint32_t>(3 + random() % 700);
                std::optional<int> k;
                if (length >= 11 && random() % 2) k = 10 + static_cast<int>(random() % 22);
                writer.longMatch(distance, length, k);
                size += length;
            }
        }
        if (round % 4 == 1) {      // then a length extension of 32 ones
            writer.bits(0b10, 2);  // a short match of distance 1, code 3
            writer.byte(0xFF);
            writer.bits(0b11, 2);
            writer.bits(0xFFFFFFFFu, 32);
            // Far from the end of the stream, as most tokens are.
            for (int r = 0; r < 100; ++r) writer.literal(static_cast<std::uint8_t>(r));
            size += 200;
        }
        const Bytes stream = writer.finish(static_cast<std::uint32_t>(size));
        const std::string what = "round " + std::to_string(round);
        expectSameDecoding(stream, size + 16, what);
        expectSameDecoding(stream, size / 2, what + " short");
    }
}

// A length extension that starts at every bit of a bit word and runs on
// into the next one, of every reach (k up to 31, and 32 ones, which is too
// long: that one after a short match only, as a descriptor is not written
// raw), after short and long matches: the fast loop reads the ones and the
// value across the two words at once.
TEST(LzDifferential, ExtensionsFromEveryBitOfTheWord) {
    constexpr int kOnes[] = {0, 1, 2, 7, 15, 16, 17, 23, 30, 31, 32};
    for (const bool longMatch : {false, true}) {
        for (int lead = 0; lead < 40; ++lead) {
            for (const int k : kOnes) {
                grptest::LzStreamWriter writer;
                // One literal for the match to copy, then `lead` more: each
                // moves the match one flag further into the bit word.
                for (int r = 0; r <= lead; ++r) writer.literal(static_cast<std::uint8_t>(r));
                std::size_t size = static_cast<std::size_t>(lead) + 1;
                const std::uint32_t base = longMatch ? 10 : 5;
                if (k == 32) {
                    if (longMatch) continue;  // a descriptor is not written raw
                    writer.bits(0b10, 2);     // a short match of distance 1, code 3
                    writer.byte(0xFF);
                    writer.bits(0b11, 2);
                    writer.bits(0xFFFFFFFFu, 32);
                    size += 1000;
                } else {
                    // v: k bits, the top one set, alternating below it.
                    const std::uint32_t v =
                        k == 0 ? 0 : (0x55555555u & ((1u << (k - 1)) - 1)) | 1u << (k - 1);
                    const std::uint32_t length = base + (k == 0 ? 0 : v + 1);
                    if (longMatch) {
                        writer.longMatch(1, length, k);
                    } else {
                        writer.shortMatch(1, length, k);
                    }
                    size += length;
                }
                // Far from the end of the stream, as most tokens are.
                for (int r = 0; r < 100; ++r) writer.literal(static_cast<std::uint8_t>(r));
                size += 100;
                const Bytes stream = writer.finish(
                    static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFF)));
                const std::string what = std::string(longMatch ? "long" : "short") +
                                         " match after " + std::to_string(lead) + " literals, k " +
                                         std::to_string(k);
                expectSameDecoding(stream, std::min<std::size_t>(size, 4096) + 16, what);
            }
        }
    }
}

}  // namespace
