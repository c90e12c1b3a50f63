// The hashes of a manifest: FNV-1a 64 as its reference values give it, and
// a picture's hash that follows what it shows, not how its file holds it.
#include <gtest/gtest.h>

#include <string_view>

#include "grptool/picture/content_hash.h"

namespace {

using grptool::Picture;

std::uint64_t fnvOf(std::string_view text) {
    return grptool::fnv1a64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(ContentHash, Fnv1a64ReferenceValues) {
    EXPECT_EQ(fnvOf(""), 0xcbf29ce484222325u);
    EXPECT_EQ(fnvOf("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(fnvOf("foobar"), 0x85944171f73967e8u);
    // Going on from a hash is hashing the bytes together.
    EXPECT_EQ(grptool::fnv1a64({reinterpret_cast<const std::uint8_t*>("bar"), 3}, fnvOf("foo")),
              fnvOf("foobar"));
    EXPECT_EQ(grptool::hashText(0x00000000000000ffu), "00000000000000ff");
}

// The same colours through another palette, or as 24-bit pixels, hash the
// same; another size of the same bytes does not.
TEST(ContentHash, PixelHashFollowsTheColoursShown) {
    const Picture paletted{2, 2, {{0, 0, 0}, {248, 8, 16}}, {0, 1, 1, 0}};
    const Picture reordered{2, 2, {{248, 8, 16}, {0, 0, 0}, {0, 0, 0}}, {1, 0, 0, 2}};
    const Picture colour{2, 2, {}, {0, 0, 0, 248, 8, 16, 248, 8, 16, 0, 0, 0}};
    const Picture wide{4, 1, {}, colour.pixels};
    EXPECT_EQ(grptool::pixelHash(paletted), grptool::pixelHash(reordered));
    EXPECT_EQ(grptool::pixelHash(paletted), grptool::pixelHash(colour));
    EXPECT_NE(grptool::pixelHash(colour), grptool::pixelHash(wide));
    Picture edited = colour;
    edited.pixels[11] = 8;
    EXPECT_NE(grptool::pixelHash(colour), grptool::pixelHash(edited));
}

}  // namespace
