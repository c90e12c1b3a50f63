// Writing PNG files: the one encoder of extract --png and of the gallery's
// pictures and thumbnails. The rows are filtered here and compressed once,
// by libdeflate, into a zlib stream; the file holds the chunks IHDR, sRGB,
// PLTE (paletted pictures only), one IDAT and IEND, each closed by its
// CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "grptool/picture/picture.h"

namespace grptool {

// libdeflate's compression levels: 1 the fastest, 12 the smallest files.
inline constexpr int kMinPngLevel = 1;
inline constexpr int kMaxPngLevel = 12;
// Files no larger than zlib's level 6 makes of the same rows, in a fraction
// of its time (docs/png.md has the figures of every level).
inline constexpr int kDefaultPngLevel = 5;

// PNG bytes of a picture: a paletted picture as a palette PNG of 1, 2 or 4
// bits a pixel for up to 2, 4 or 16 colours and of 8 bits beyond, a 24-bit
// one as 8-bit RGB, compressed at `level` (kMinPngLevel to kMaxPngLevel).
// Nothing, with `error` saying why, when the picture has no pixel, a side
// longer than PNG allows, more than 256 colours, an index past its palette
// or fewer or more pixel bytes than its size, or the level is none of those.
[[nodiscard]] std::optional<Bytes> encodePng(const Picture& picture, std::string& error,
                                             int level = kDefaultPngLevel);

// The PNG files of one run, for the pictures it meets again: an archive's
// entries often show the same picture (one record under several names, or
// records alike), and each is then encoded once. It holds the latest
// pictures it encoded with their files, up to `budget` bytes of both (the
// oldest go first); a picture is found by a hash of its pixels and then
// compared whole, so only the same picture at the same level gets the same
// bytes. Safe to use from several threads.
class PngMemo {
  public:
    static constexpr std::size_t kDefaultBudget = std::size_t{32} << 20;

    explicit PngMemo(std::size_t budget = kDefaultBudget) : budget_(budget) {}
    PngMemo(const PngMemo&) = delete;
    PngMemo& operator=(const PngMemo&) = delete;

    // encodePng's bytes (or its refusal) for the picture at `level`. A
    // picture handed over is kept without a copy.
    [[nodiscard]] std::optional<Bytes> encode(const Picture& picture, std::string& error,
                                              int level = kDefaultPngLevel);
    [[nodiscard]] std::optional<Bytes> encode(Picture&& picture, std::string& error,
                                              int level = kDefaultPngLevel);

    // How many encodings were found held rather than made.
    [[nodiscard]] std::size_t found() const;

  private:
    struct Held {
        std::uint64_t hash = 0;
        int level = 0;
        Picture picture;
        Bytes png;
    };
    [[nodiscard]] const Held* find(std::uint64_t hash, const Picture& picture, int level) const;
    template <typename P>
    [[nodiscard]] std::optional<Bytes> encodeKept(P&& picture, std::string& error, int level);

    mutable std::mutex lock_;
    std::deque<Held> held_;
    std::size_t bytes_ = 0, found_ = 0;
    std::size_t budget_;
};

}  // namespace grptool
