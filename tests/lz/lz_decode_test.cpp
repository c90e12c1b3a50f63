/*
 * Checks DecodeLZ against streams written out by hand, streams made by LzStreamWriter and streams
 * that break a bound. The writer tests build the expected bytes beside the tokens, copying each
 * match from the bytes already expected. All go through decode, which returns the kept bytes and
 * the reason for stopping. One test compares the writer's stream with a hand-made one, which ties
 * the two kinds of input together.
 */
#include <gtest/gtest.h>

#include <random>

#include "lz/decode_lz.h"
#include "support/lz_stream_writer.h"

namespace {

using grp::ByteView;
using grp::DecodeLZ;
using grp::LzStop;
using grptest::Bytes;
using grptest::LzStreamWriter;

struct Decoded {
    Bytes output;  // the bytes written
    grp::LzResult result;
};

// Decodes into a tile buffer of `capacity` bytes (a 1-row tile).
Decoded decode(const Bytes& stream, std::size_t capacity = 300) {
    DecodeLZ tile(static_cast<std::int32_t>(capacity), 1);
    // The filler 0xEE makes a byte that is counted as written but not stored show up as a
    // mismatch. The decoder is given only the first capacity bytes.
    Bytes output(capacity * 3, 0xEE);
    const auto result = tile.decode(ByteView{stream}, std::span(output).first(capacity));
    // Cut to the count the decoder reports, so one comparison checks both length and content.
    output.resize(result.written);
    return {output, result};
}

Bytes hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

struct WorkedExample {
    const char* name;
    Bytes stream;
    Bytes expected;
};

// Bits are read from the top of little-endian 32-bit words: 0 is a literal, 10 a short match, 11 a
// long one. A short match has a 2-bit code for lengths 2 to 5 and a distance byte holding 256
// minus the distance. A long match is half a pair word: the top 3 bits are the length minus 3, the
// low 13 are 8192 minus the distance. The highest code is followed by k one bits, a zero and a
// k-bit value v, adding 1 + v when k is not 0.
TEST(DecodeLZ, WorkedExamples) {
    // In the first stream the bit word is 0x17A78000. Three literals are followed by 10, code 11,
    // then 110 and 10: k = 2 and v = 2, so the length is 5 + 1 + 2 = 8, at distance 256 - 0xFD =
    // 3. After the literal 58, the halves 0x3FFF and 0x1FF7 give length 4 at distance 1 and length
    // 3 at distance 9. With the last literal that makes 20 bytes, the 0x14 of the header.
    const WorkedExample examples[] = {
        {"literals, short match with extension, long matches from one pair word",
         hex({0x14, 0,    0,    0,    0x00, 0x80, 0xA7, 0x17, 0x61, 0x62,
              0x63, 0xFD, 0x58, 0x59, 0,    0,    0xFF, 0x3F, 0xF7, 0x1F}),
         hex({0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61,
              0x62, 0x58, 0x58, 0x58, 0x58, 0x58, 0x62, 0x63, 0x61, 0x59})},
        {"long match, code 7, extension k = 1, v = 1",
         hex({0x0E, 0, 0, 0, 0x00, 0x00, 0x00, 0x3A, 0x41, 0x42, 0, 0, 0xFE, 0xFF, 0, 0}),
         hex({0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42})},
        {"the last match is completed past outputSize",
         hex({0x05, 0, 0, 0, 0x00, 0x00, 0x00, 0x14, 0x61, 0x62, 0x63, 0xFF}),
         hex({0x61, 0x62, 0x63, 0x63, 0x63, 0x63, 0x63})},
        {"outputSize 0 fetches nothing", hex({0, 0, 0, 0x99}), {}},
        {"byte 3 is not read", hex({0x01, 0, 0, 0xFF, 0, 0, 0, 0, 0x7A, 0, 0, 0}), hex({0x7A})},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        const Decoded decoded = decode(example.stream);
        EXPECT_EQ(decoded.result.stop, LzStop::None);
        EXPECT_EQ(decoded.output, example.expected);
    }
}

TEST(DecodeLZ, CodeStraddlingTwoBitWordsFetchesTheSecondWordOnlyThen) {
    // Bit word A: 29 literal flags, then the short match's '1 0' and the high
    // bit of its code '1'. Then the byte words: 29 literals and the distance
    // byte FF. Bit word B, fetched for the code's low bit '0', comes last.
    Bytes stream = {33, 0, 0, 0, 0x05, 0x00, 0x00, 0x00};
    // The header's 33 is these 29 literals plus a match of 4. Words lie in the order they are
    // fetched, so a decoder that refilled its bits as soon as word A ran out would still need the
    // same place for word B: after the last byte word.
    Bytes want;
    for (int i = 1; i <= 29; ++i) {
        stream.push_back(static_cast<std::uint8_t>(i));
        want.push_back(static_cast<std::uint8_t>(i));
    }
    stream.insert(stream.end(), {0xFF, 0x00, 0x00});        // distance 1, rest of the byte word
    stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x00});  // bit word B
    want.insert(want.end(), 4, 29);
    const Decoded decoded = decode(stream);
    EXPECT_EQ(decoded.result.stop, LzStop::None);
    EXPECT_EQ(decoded.output, want);

    // The same tokens from the writer give the same bytes.
    LzStreamWriter writer;
    for (int i = 1; i <= 29; ++i) writer.literal(static_cast<std::uint8_t>(i));
    writer.shortMatch(1, 4);
    // Compares whole streams, padding included, because the later tests rely on the writer's word
    // order.
    EXPECT_EQ(writer.finish(33), stream);
}

TEST(DecodeLZ, LargestDistances) {
    LzStreamWriter writer;
    Bytes want;
    for (int i = 0; i < 8192; ++i) {
        // i * 7 runs through all 256 byte values before it repeats, so a copy from a distance
        // wrong by 1 to 255 gives different bytes.
        writer.literal(static_cast<std::uint8_t>(i * 7));
        want.push_back(static_cast<std::uint8_t>(i * 7));
    }
    writer.shortMatch(256, 3);  // distance byte 00
    for (int i = 0; i < 3; ++i) want.push_back(want[want.size() - 256]);
    writer.longMatch(8192, 5);  // low 13 bits 0
    for (int i = 0; i < 5; ++i) want.push_back(want[want.size() - 8192]);
    const Decoded decoded = decode(writer.finish(static_cast<std::uint32_t>(want.size())), 9000);
    EXPECT_EQ(decoded.result.stop, LzStop::None);
    EXPECT_EQ(decoded.output, want);
}

TEST(DecodeLZ, EveryLengthFormDecodesAlike) {
    // Lengths 2..40 as short and long matches, with the fewest and with more
    // extension bits than needed; three long matches in a row share pair words.
    for (std::uint32_t length = 2; length <= 40; ++length) {
        for (int extraOnes = 0; extraOnes <= 2; ++extraOnes) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " extra " << extraOnes);
            LzStreamWriter writer;
            Bytes want = {7, 8, 9};
            for (const auto b : want) writer.literal(b);
            std::optional<int> k;
            // Picks the number of one bits for a length that is extra above the highest code's
            // base. The value stored is extra - 1, so k must satisfy extra - 1 < 2^k: a short
            // match of 12 has extra 7, stores 6 and needs 3 ones, or 5 with extraOnes at 2. An
            // extra of 0 has a single form, since one or more ones add at least 1.
            auto ones = [&](std::uint32_t extra) -> std::optional<int> {
                if (extra == 0 || extraOnes == 0) return std::nullopt;
                int minimal = 1;
                while ((extra - 1) >= (1u << minimal)) ++minimal;
                return minimal + extraOnes;
            };
            writer.shortMatch(3, length, length >= 5 ? ones(length - 5) : k);
            // Copying byte by byte lets a match longer than its distance read bytes it has just
            // produced, as the decoder must.
            for (std::uint32_t i = 0; i < length; ++i) want.push_back(want[want.size() - 3]);
            // A long match cannot be shorter than 3, so length 2 is tried as a short match only.
            if (length >= 3) {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    writer.longMatch(2, length, length >= 10 ? ones(length - 10) : k);
                    for (std::uint32_t i = 0; i < length; ++i)
                        want.push_back(want[want.size() - 2]);
                }
            }
            // A closing literal shows whether the decoder is still in step after the last match.
            writer.literal(0xAB);
            want.push_back(0xAB);
            const Decoded decoded = decode(writer.finish(static_cast<std::uint32_t>(want.size())));
            EXPECT_EQ(decoded.result.stop, LzStop::None);
            EXPECT_EQ(decoded.output, want);
        }
    }
}

TEST(DecodeLZ, RandomTokenStreamsRoundTrip) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        LzStreamWriter writer;
        Bytes want;
        while (want.size() < 2000) {
            const auto choice = random() % 4;
            // Literals come first until there are two bytes; after that a distance is capped by
            // what has been produced, so no match reaches before the start.
            if (choice == 0 || want.size() < 2) {
                const auto b = static_cast<std::uint8_t>(random());
                writer.literal(b);
                want.push_back(b);
            } else if (choice == 1) {
                const auto distance = 1 + random() % std::min<std::size_t>(256, want.size());
                const auto length = 2 + random() % 40;
                writer.shortMatch(static_cast<std::uint32_t>(distance),
                                  static_cast<std::uint32_t>(length));
                for (std::size_t i = 0; i < length; ++i)
                    want.push_back(want[want.size() - distance]);
            } else {
                const auto distance = 1 + random() % std::min<std::size_t>(8192, want.size());
                // Lengths run from 3 to 302, so the last match can carry a round past 2000 bytes,
                // to 2301 at most.
                const auto length = 3 + random() % 300;
                writer.longMatch(static_cast<std::uint32_t>(distance),
                                 static_cast<std::uint32_t>(length));
                for (std::size_t i = 0; i < length; ++i)
                    want.push_back(want[want.size() - distance]);
            }
        }
        const Decoded decoded =
            decode(writer.finish(static_cast<std::uint32_t>(want.size())), want.size() + 400);
        ASSERT_EQ(decoded.result.stop, LzStop::None);
        ASSERT_EQ(decoded.output, want) << "round " << round;
    }
}

struct Malformed {
    const char* name;
    Bytes stream;
    std::size_t capacity;
    LzStop stop;
    std::size_t written;  // bytes kept
};

TEST(DecodeLZ, StopsAtTheFirstTokenThatBreaksABound) {
    // outputSize is passed apart from the tokens, so a case can claim more output than its tokens
    // make.
    auto tokens = [](auto build, std::uint32_t outputSize) {
        LzStreamWriter writer;
        build(writer);
        return writer.finish(outputSize);
    };
    const Malformed cases[] = {
        {"literal past the tile's buffer",
         tokens(
             [](LzStreamWriter& w) {
                 for (int i = 0; i < 5; ++i) w.literal(1);
             },
             5),
         4, LzStop::OutputFull, 4},
        {"match past the tile's buffer",
         tokens(
             [](LzStreamWriter& w) {
                 w.literal(1);
                 // The match is refused as a whole: one byte is kept although 49 more would fit.
                 w.longMatch(1, 100);
             },
             101),
         50, LzStop::OutputFull, 1},
        {"huge outputSize, endless literals of zero words",
         tokens([](LzStreamWriter& w) { w.literal(1); }, 0xFFFFFF), 300, LzStop::StreamPastEnd,
         4},  // the byte word holds 3 more zero literals
        {"short match before the first byte",
         tokens(
             [](LzStreamWriter& w) {
                 w.literal(1);
                 w.shortMatch(2, 2);
             },
             3),
         300, LzStop::DistanceBeforeStart, 1},
        {"long match of distance 8192 at the start",
         tokens([](LzStreamWriter& w) { w.longMatch(8192, 3); }, 3), 300,
         LzStop::DistanceBeforeStart, 0},
        {"32 one bits of length extension",
         tokens(
             [](LzStreamWriter& w) {
                 w.literal(1);
                 // Spells a short match by hand: flags 1 and 0, distance 1, code 3, then ones
                 // without the closing zero. The distance is valid, so only the extension can stop
                 // the decoder.
                 w.bits(1, 1);
                 w.bits(0, 1);
                 w.byte(0xFF);
                 w.bits(3, 2);
                 for (int i = 0; i < 32; ++i) w.bits(1, 1);
             },
             100),
         300, LzStop::ExtensionTooLong, 1},
        {"stream header cut short", Bytes{0x05, 0x00}, 300, LzStop::StreamPastEnd, 0},
        {"flag word missing", Bytes{0x05, 0x00, 0x00, 0x00, 0x00}, 300, LzStop::StreamPastEnd, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(c.stream, c.capacity);
        EXPECT_EQ(decoded.result.stop, c.stop);
        EXPECT_EQ(decoded.result.written, c.written);
    }
}

TEST(DecodeLZ, ExtensionOf31OnesIsServed) {
    // k = 31 is the longest read the bit reader serves: 31 value bits follow.
    LzStreamWriter writer;
    writer.literal(0x42);
    // Code 7 stands for 10 and the extension adds 1 + 5, the 5 being written in 31 bits. With the
    // literal before it that makes 17 bytes.
    writer.longMatch(1, 16, 31);
    const Decoded decoded = decode(writer.finish(17));
    EXPECT_EQ(decoded.result.stop, LzStop::None);
    EXPECT_EQ(decoded.output, Bytes(17, 0x42));
}

}  // namespace
