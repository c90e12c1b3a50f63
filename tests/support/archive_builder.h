// Builds GRAPH.GRP archives and image records in memory for tests, so that
// every fixture is spelled out in the test that uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace grptest {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& bytes, const Bytes& more);

struct Tile {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    Bytes data;                               // stored pixels, LZ stream or DCT stream
    std::optional<std::uint32_t> dataOffset;  // default: where build() puts data
};

// An image record: header, tile table, palette, then each tile's data.
struct Image {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixelFormat = 1;
    std::uint8_t compression = 0;  // 0 stored, 1 DCT, 2..255 LZ
    std::uint8_t skipFlag = 0;
    Bytes palette;  // Color15 words as stored; placed after the tile table
    std::optional<std::uint32_t> paletteOffset;
    std::optional<std::uint8_t> tileCount;  // default: tiles.size()
    std::vector<Tile> tiles;

    [[nodiscard]] Bytes build() const;
};

struct Entry {
    std::string name;
    Bytes record;
    // Share the record of an earlier entry instead of storing one.
    std::optional<std::size_t> sameRecordAs;
};

// Directory (header, entry table, names), then the records in entry order.
[[nodiscard]] Bytes buildArchive(const std::vector<Entry>& entries);

// Offsets of the fields of entry i in a built archive.
[[nodiscard]] constexpr std::size_t entryOffset(std::size_t i) { return 8 + 12 * i; }

// A palette of `colours` Color15 words: word i = i * 0x0421 (grey ramp).
[[nodiscard]] Bytes greyPalette(int colours);
// The grey palette a record of `pixelFormat` stages: 16, 256 or no colours.
[[nodiscard]] Bytes paletteFor(std::uint8_t pixelFormat);

// n bytes counting up from `first`.
[[nodiscard]] Bytes counting(std::size_t n, std::uint8_t first = 1);
// An LZ stream of the given bytes, all literals.
[[nodiscard]] Bytes lzLiterals(const Bytes& bytes);
// A width x height image of `pixelFormat` covered by one tile of counting
// pixels from `first`, stored (compression 0) or LZ-coded as literals.
[[nodiscard]] Image wholeImage(std::uint8_t pixelFormat, std::uint8_t compression,
                               std::uint16_t width, std::uint16_t height, std::uint8_t first = 1);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
[[nodiscard]] Bytes readFile(const std::filesystem::path& path);

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return root; }
    // The folder as g_outputDir expects it: with a trailing separator.
    [[nodiscard]] std::string prefix() const;

  private:
    std::filesystem::path root;
};

// A shell word that stands for `s` exactly, for the tests that run the
// programs through a shell.
[[nodiscard]] std::string quoted(const std::string& s);

}  // namespace grptest
