#include "lz/lz_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/le_write.h"
#include "lz/decode_lz.h"
#include "support/lz_stream_writer.h"

namespace {

using grp::LzToken;
using grp::LzTokenKind;
using grptest::Bytes;

// Decodes `stream` into a buffer just as large as a one-row tile of
// `size` bytes gives, and checks that it decoded cleanly.
Bytes decodeAll(const Bytes& stream, std::size_t size) {
    grp::DecodeLZ tile(static_cast<std::int32_t>(std::max<std::size_t>(size, 1)), 1);
    Bytes output(std::max<std::size_t>(size, 1) * 3);
    const grp::LzResult result = tile.decode(grp::ByteView{stream}, output);
    EXPECT_EQ(result.stop, grp::LzStop::None) << grp::describe(result.stop);
    EXPECT_EQ(result.written, size);
    output.resize(result.written);
    return output;
}

Bytes randomBytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, alphabet - 1);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(dist(gen));
    return bytes;
}

// Rows of a 15-bit picture: a gradient with a little noise, the kind of data
// tiles hold.
Bytes gradientRows(int width, int height) {
    std::mt19937 gen(7);
    Bytes bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = (x * 31) / width, g = (y * 31) / height, b = (gen() % 8 == 0) ? 3 : 2;
            grp::put16le(bytes, static_cast<std::uint32_t>(r | (g << 5) | (b << 10)));
        }
    }
    return bytes;
}

struct RoundTrip {
    std::string name;
    Bytes input;
};
// Test listings show the case's name, not its bytes.
void PrintTo(const RoundTrip& roundTrip, std::ostream* out) { *out << roundTrip.name; }

class LzRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LzRoundTrip, DecodesToTheInput) {
    const Bytes& input = GetParam().input;
    const Bytes stream = grp::encodeLz(input);
    EXPECT_EQ(decodeAll(stream, input.size()), input);
}

Bytes repeated(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A block of random bytes and the same block again `gap` bytes later, so that
// the only match lies exactly `gap` + block bytes back.
Bytes echo(std::size_t block, std::size_t gap, std::uint32_t seed) {
    Bytes head = randomBytes(block, seed);
    Bytes filler = randomBytes(gap, seed + 1);
    Bytes out = head;
    out.insert(out.end(), filler.begin(), filler.end());
    out.insert(out.end(), head.begin(), head.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LzRoundTrip,
    ::testing::Values(RoundTrip{"Empty", {}}, RoundTrip{"OneByte", {0x41}},
                      RoundTrip{"TwoEqualBytes", {7, 7}}, RoundTrip{"ThreeEqualBytes", {7, 7, 7}},
                      RoundTrip{"Zeros100k", Bytes(100000, 0)},
                      RoundTrip{"Period2", repeated({1, 2}, 5000)},
                      RoundTrip{"Period255", repeated(randomBytes(255, 3), 40)},
                      RoundTrip{"Period257", repeated(randomBytes(257, 4), 40)},
                      RoundTrip{"Random", randomBytes(20000, 5)},
                      RoundTrip{"FewSymbols", randomBytes(30000, 6, 3)},
                      RoundTrip{"EchoAtShortReach", echo(40, 216, 8)},    // distance 256
                      RoundTrip{"EchoPastShortReach", echo(40, 217, 9)},  // distance 257
                      RoundTrip{"EchoAtLongReach", echo(40, 8152, 10)},   // distance 8192
                      RoundTrip{"EchoPastLongReach", echo(40, 8153, 11)},
                      RoundTrip{"Gradient", gradientRows(300, 200)}),
    [](const auto& info) { return info.param.name; });

// Every length form of both match kinds, written by hand: codes 0 to 2 (short)
// and 0 to 6 (long), the largest code with k = 0 and with k >= 1, at the
// nearest and farthest distances.
TEST(LzStream, EveryLengthFormDecodes) {
    std::vector<LzToken> tokens;
    Bytes expected;
    const Bytes seed = randomBytes(8192, 12);
    for (const std::uint8_t b : seed) {
        tokens.push_back({LzTokenKind::Literal, b});
        expected.push_back(b);
    }
    auto match = [&](LzTokenKind kind, std::uint32_t distance, std::uint32_t length) {
        tokens.push_back({kind, 0, distance, length});
        for (std::uint32_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
    };
    for (const std::uint32_t length : {2u, 3u, 4u, 5u, 6u, 7u, 9u, 13u, 300u}) {
        match(LzTokenKind::Short, 1, length);
        match(LzTokenKind::Short, 256, length);
    }
    for (const std::uint32_t length : {3u, 4u, 9u, 10u, 11u, 12u, 14u, 1000u}) {
        match(LzTokenKind::Long, 1, length);
        match(LzTokenKind::Long, 8192, length);
    }
    const Bytes stream = grp::writeLzStream(tokens, static_cast<std::uint32_t>(expected.size()));
    EXPECT_EQ(decodeAll(stream, expected.size()), expected);
}

// The decoder's worked example: the same tokens give exactly its 20 bytes.
TEST(LzStream, WorkedExampleByteForByte) {
    const std::vector<LzToken> tokens = {
        {LzTokenKind::Literal, 0x61},  {LzTokenKind::Literal, 0x62}, {LzTokenKind::Literal, 0x63},
        {LzTokenKind::Short, 0, 3, 8}, {LzTokenKind::Literal, 0x58}, {LzTokenKind::Long, 0, 1, 4},
        {LzTokenKind::Long, 0, 9, 3},  {LzTokenKind::Literal, 0x59},
    };
    const Bytes expected = {0x14, 0x00, 0x00, 0x00, 0x00, 0x80, 0xA7, 0x17, 0x61, 0x62,
                            0x63, 0xFD, 0x58, 0x59, 0x00, 0x00, 0xFF, 0x3F, 0xF7, 0x1F};
    EXPECT_EQ(grp::writeLzStream(tokens, 20), expected);
}

// The word order agrees with the independent token writer of the tests, over
// the tokens the encoder chooses for varied data.
TEST(LzStream, WordOrderAgreesWithTheTestWriter) {
    for (const Bytes& input :
         {gradientRows(120, 60), randomBytes(5000, 13, 4), echo(64, 8000, 14)}) {
        const auto tokens = grp::chooseLzTokens(input);
        grptest::LzStreamWriter writer;
        for (const LzToken& t : tokens) {
            switch (t.kind) {
                case LzTokenKind::Literal: writer.literal(t.literal); break;
                case LzTokenKind::Short: writer.shortMatch(t.distance, t.length); break;
                case LzTokenKind::Long: writer.longMatch(t.distance, t.length); break;
            }
        }
        const auto size = static_cast<std::uint32_t>(input.size());
        EXPECT_EQ(grp::writeLzStream(tokens, size), writer.finish(size));
    }
}

// Match choice: the cheaper kind where both reach, a long match beyond the
// short reach, nothing but literals where no match saves bits.
TEST(LzChoice, PicksTheKindThatReaches) {
    struct Case {
        std::size_t block, gap;
        LzTokenKind kind;
    };
    for (const Case c : {Case{4, 96, LzTokenKind::Short}, Case{40, 100, LzTokenKind::Short},
                         Case{40, 400, LzTokenKind::Long}, Case{4, 5000, LzTokenKind::Long}}) {
        const Bytes input = echo(c.block, c.gap, 20);
        const auto tokens = grp::chooseLzTokens(input);
        ASSERT_FALSE(tokens.empty());
        const LzToken& last = tokens.back();
        EXPECT_EQ(last.kind, c.kind) << c.block << " after " << c.gap;
        EXPECT_EQ(last.distance, c.block + c.gap);
        EXPECT_EQ(last.length, c.block);
    }
    const Bytes noise = randomBytes(64, 21);
    for (const LzToken& t : grp::chooseLzTokens(noise)) EXPECT_EQ(t.kind, LzTokenKind::Literal);
}

TEST(LzChoice, LongRunsCostAlmostNothing) {
    EXPECT_LT(grp::encodeLz(Bytes(300000, 0x5A)).size(), 40u);
    const Bytes rows = gradientRows(300, 200);
    EXPECT_LT(grp::encodeLz(rows).size(), rows.size() / 4);
}

// Lazy matching: "abcX" then "bcdefgh" then "abcdefgh": at the second 'a' the
// 3-byte match is put off for the 7-byte match one byte later.
TEST(LzChoice, LazyStepPrefersTheLongerMatchOneByteLater) {
    const std::string text = "abcX....bcdefgh.....abcdefgh";
    const Bytes input(text.begin(), text.end());
    const auto tokens = grp::chooseLzTokens(input);
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[tokens.size() - 2].kind, LzTokenKind::Literal);
    EXPECT_EQ(tokens.back().length, 7u);
    EXPECT_EQ(decodeAll(grp::encodeLz(input), input.size()), input);
}

}  // namespace
