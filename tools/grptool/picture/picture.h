// A picture as grptool reads it from BMP and PNG files and writes it back:
// either palette indices with their palette, or 24-bit colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bmp/finished_image.h"
#include "bmp/output_file.h"

namespace grptool {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Up to 256 colours for a paletted picture, empty for a 24-bit one.
    std::vector<Rgb> palette;
    // Rows from the top: one palette index a pixel, or red, green, blue.
    Bytes pixels;

    [[nodiscard]] bool paletted() const { return !palette.empty(); }
    [[nodiscard]] Rgb colourAt(std::uint32_t x, std::uint32_t y) const;
};

// A picture as a BMP or PNG file holds it, before it is laid onto a
// background: the archive has no transparency.
struct SourcePicture : Picture {
    // One alpha value a pixel (0 transparent, 255 opaque) of a 24-bit
    // picture; empty when every pixel is opaque.
    Bytes alpha;
    // One alpha value a palette entry of a paletted picture; empty when
    // every entry is opaque.
    Bytes paletteAlpha;
    // Grey levels (a grey PNG): red, green and blue of each pixel are equal.
    bool grey = false;
};

// The picture laid onto `background`: each colour blended with its alpha,
// (c * a + b * (255 - a) + 127) / 255, a palette entry by entry. A grey
// picture that stays grey becomes 256 grey levels, one index a level.
// `transparent` tells whether any pixel was not opaque.
[[nodiscard]] Picture flatten(const SourcePicture& source, Rgb background, bool& transparent);

// Files larger than this are not read: no picture that fits an archive
// comes near it.
inline constexpr std::uintmax_t kMaxPictureFileSize = 64u << 20;

// The archive holds 16-bit sizes: no larger picture can be packed.
inline constexpr std::uint32_t kMaxPictureSide = 65535;

// Reads a BMP or a PNG file (see bmp_read.h and png_read.h), chosen by its
// first bytes. On failure `error` says why.
[[nodiscard]] std::optional<SourcePicture> readSourcePicture(const std::filesystem::path& path,
                                                             std::string& error);
// The same, laid onto black.
[[nodiscard]] std::optional<Picture> readPicture(const std::filesystem::path& path,
                                                 std::string& error);

// The message for a picture with more pixels than any archive picture can
// have (two pixels a byte over the whole canvas), or nothing: checked before
// the pixels of a file are allocated.
[[nodiscard]] std::optional<std::string> tooManyPixels(std::uint32_t width, std::uint32_t height);

// BMP bytes of a picture: 4-bit for up to 16 colours, 8-bit for more, 24-bit
// for colour.
[[nodiscard]] Bytes encodeBmp(const Picture& picture);

// Where the left pixel of a 16-colour pair is in the canvas: in the high
// nibble once the writer has exchanged the nibbles (leaveCanvasAsWritten),
// in the low nibble as the tiles placed it.
enum class NibbleOrder : std::uint8_t { Exchanged, AsPlaced };

// The picture of an image the extractor finished, as its BMP file shows it.
// A 16-colour canvas must be nibble-exchanged, unless `order` says it is not
// yet.
[[nodiscard]] Picture pictureOfImage(const grp::FinishedImage& image, std::uint32_t width,
                                     std::uint32_t height,
                                     NibbleOrder order = NibbleOrder::Exchanged);

// Writes bytes to a file whole, under a temporary name renamed into place;
// on failure nothing of it is left, `error` says why and `kind`, when given,
// which kind of failure it was (a name the file system refuses, or a folder
// or pipe in the way, is the entry's problem, not the run's).
[[nodiscard]] bool writeWholeFile(const std::filesystem::path& path, const Bytes& bytes,
                                  std::string& error, grp::OutputFailure* kind = nullptr);
[[nodiscard]] std::optional<Bytes> readWholeFile(const std::filesystem::path& path,
                                                 std::uintmax_t limit, std::string& error);

}  // namespace grptool
