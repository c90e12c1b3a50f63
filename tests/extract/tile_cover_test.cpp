// TileCover against a canvas worked out byte by byte: each byte belongs to
// the last area over it. The runs that mark() gives an area must be exactly
// its bytes, band by band from the top and left to right, each run as long
// as its cells go on (across the words of a band too); copyMarked must copy
// every byte that some area covers and no other, after forgetOwners() as
// well. One cover marks every case in turn, as a walk's cover does.
#include "extract/tile_cover.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using grp::CanvasArea;
using grp::TileCover;

struct Case {
    std::string name;
    std::uint64_t stride;  // canvas bytes a row
    std::uint64_t height;  // rows
    std::vector<CanvasArea> areas;
};

CanvasArea area(std::uint64_t top, std::uint64_t rows, std::uint64_t left, std::uint64_t bytes) {
    return {.top = top, .rows = rows, .left = left, .bytes = bytes};
}

// Area 0 over rows 0 to 3 and bytes 0 to 199, then 70 areas a byte wide,
// a byte apart, over rows 2 to 4: 141 cells a band, three words, so that
// area 0 owns one run of all of them in rows 0 and 1 and 71 runs of one
// cell in rows 2 and 3.
Case thinOverWide() {
    Case c{"thin areas over a wide one", 220, 6, {area(0, 4, 0, 200)}};
    for (std::uint64_t k = 0; k < 70; ++k) c.areas.push_back(area(2, 3, 1 + 2 * k, 1));
    return c;
}

// `count` areas of random sizes and places, some of them empty.
Case randomAreas(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    Case c{"random areas, seed " + std::to_string(seed), 600, 40, {}};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t top = random() % 40;
        const std::uint64_t left = random() % 600;
        c.areas.push_back(area(top, random() % (41 - top), left,
                               random() % 4 == 0 ? 600 - left : random() % (1 + (600 - left) / 8)));
    }
    return c;
}

std::vector<Case> cases() {
    return {
        {"no areas", 8, 4, {}},
        {"one area", 8, 4, {area(1, 2, 3, 4)}},
        {"an empty area among others",
         8,
         4,
         {area(0, 2, 0, 8), area(1, 0, 2, 4), area(2, 2, 2, 0), area(2, 2, 4, 4)}},
        {"a later area over an earlier one", 8, 4, {area(1, 2, 2, 3), area(0, 4, 1, 6)}},
        {"an earlier area around a later one",
         10,
         6,
         {area(0, 6, 0, 10), area(2, 2, 3, 4), area(1, 1, 1, 1)}},
        {"areas over whole rows", 6, 6, {area(0, 3, 0, 6), area(2, 3, 0, 6), area(5, 1, 0, 6)}},
        {"areas side by side, each its own cells",
         12,
         2,
         {area(0, 2, 0, 4), area(0, 2, 4, 4), area(0, 2, 8, 4)}},
        thinOverWide(),
        randomAreas(1, 12),
        randomAreas(2, 90),
        randomAreas(3, 255),
    };
}

TEST(TileCover, RunsAndCopiesAreTheBytesOfTheLastAreaOverThem) {
    TileCover cover;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::uint64_t bytes = c.stride * c.height;
        std::vector<int> owner(bytes, -1);
        for (std::size_t i = 0; i < c.areas.size(); ++i) {
            const CanvasArea& a = c.areas[i];
            for (std::uint64_t y = a.top; y < a.top + a.rows; ++y) {
                for (std::uint64_t x = a.left; x < a.left + a.bytes; ++x) {
                    owner[y * c.stride + x] = static_cast<int>(i);
                }
            }
        }

        const std::vector<bool> shown = cover.mark(c.areas);
        ASSERT_EQ(shown.size(), c.areas.size());
        std::vector<int> fromRuns(bytes, -1);
        for (std::size_t i = 0; i < c.areas.size(); ++i) {
            SCOPED_TRACE("area " + std::to_string(i));
            const auto runs = cover.ownedBy(i);
            EXPECT_EQ(shown[i], !runs.empty());
            for (std::size_t k = 0; k < runs.size(); ++k) {
                EXPECT_LT(runs[k].first, runs[k].end);
                if (k > 0) {
                    // In order, and never two runs where one would do.
                    const TileCover::OwnedRun& before = runs[k - 1];
                    EXPECT_TRUE(before.band < runs[k].band ||
                                (before.band == runs[k].band && before.end < runs[k].first))
                        << "run " << k;
                }
                const CanvasArea part = cover.areaOf(runs[k]);
                for (std::uint64_t y = part.top; y < part.top + part.rows; ++y) {
                    for (std::uint64_t x = part.left; x < part.left + part.bytes; ++x) {
                        int& cell = fromRuns[y * c.stride + x];
                        EXPECT_EQ(cell, -1) << "byte " << x << "," << y << " in two runs";
                        cell = static_cast<int>(i);
                    }
                }
            }
        }
        EXPECT_EQ(fromRuns, owner);

        cover.forgetOwners();
        std::vector<std::uint8_t> from(bytes);
        for (std::size_t b = 0; b < bytes; ++b) from[b] = static_cast<std::uint8_t>(7 * b + 3);
        std::vector<std::uint8_t> to(bytes, 0xEE);
        cover.copyMarked(from.data(), to.data(), c.stride);
        std::vector<std::uint8_t> want(bytes, 0xEE);
        for (std::size_t b = 0; b < bytes; ++b) {
            if (owner[b] >= 0) want[b] = from[b];
        }
        EXPECT_EQ(to, want);
    }
}

}  // namespace
