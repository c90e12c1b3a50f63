// `grptool gallery ARCHIVE -o DIR`: one static page, DIR/index.html, that
// shows every entry of an archive as a card (thumbnail, name, size, format,
// codec, tiles, record size, damage), opens the full picture with its palette
// and tile rectangles, and filters by name, format and codec. The pictures
// are those extraction writes (earlier pictures' leftovers included), as PNG
// files in DIR/pictures, reduced ones in DIR/thumbs. The page needs no
// network and nothing beside it; the same archive gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "grptool/commands/exit_code.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"

namespace grptool {

struct GalleryCommand {
    std::string archive;
    // Empty for defaultGalleryFolder(archive), which the run tells on err.
    std::string outputDir;
    unsigned threads = 0;  // -j: 0 for every core
    // grptool-manifest.json beside index.html (archive/manifest.h), its
    // files those in DIR/pictures.
    bool manifest = false;
    // --png-level: the compression level of the PNG files (png_write.h).
    int pngLevel = kDefaultPngLevel;
    bool quiet = false;  // -q: no summary line, only warnings and errors
};

// 0 every entry sound, 3 some damaged (the page shows them), 1 the archive
// cannot be read or a file cannot be written. The files an earlier gallery
// wrote into the folder that the page no longer shows are removed
// (gallery_files.h); a file that cannot be removed is a warning and leaves
// the exit code as it is.
[[nodiscard]] ExitCode runGallery(const GalleryCommand& command, std::ostream& out,
                                  std::ostream& err);

// The longer side of a thumbnail, in pixels.
inline constexpr std::uint32_t kThumbnailSide = 256;

// The size of a picture's thumbnail: the picture's own when neither side is
// longer than kThumbnailSide, else the longer side kThumbnailSide and the
// other in proportion, rounded, at least 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnailSize(std::uint32_t width,
                                                                    std::uint32_t height);

// The picture reduced to width x height (neither larger than the picture's
// side) by box averaging: thumbnail pixel (x, y) is the rounded mean of the
// source pixels from x * W / width to (x + 1) * W / width (rows alike, in
// integers). The result is 24-bit.
[[nodiscard]] Picture reduceByArea(const Picture& picture, std::uint32_t width,
                                   std::uint32_t height);

// The most characters of an entry's name in its picture files' names: with
// the index and ".png" far within the 255 bytes a file name may take on
// common file systems (143 on some encrypted ones); the index keeps two
// names that begin alike apart.
inline constexpr std::size_t kGalleryNameCharacters = 64;

// The base name of an entry's picture files: the index in four digits or
// more, then "-" and the file name with every run of other characters than
// A-Z, a-z, 0-9, '_' and '-' made one '_', cut to kGalleryNameCharacters
// (nothing after the index when no such character is left).
[[nodiscard]] std::string galleryFileName(std::uint32_t index, const std::string& fileName);

// The folder of a gallery given no -o: the archive's file name without its
// extension and "-gallery" (GRAPH-gallery), in the current folder; a
// folder's own name for a folder; "gallery" for standard input or a path
// that names nothing of its own ("/", ".").
[[nodiscard]] std::string defaultGalleryFolder(const std::string& archive);

// The NAME that chooses an entry of this name for `grptool extract`, whose
// NAMEs are shell patterns (archive/entry_match.h): the name with '*', '?',
// '[' and '\' each after a '\', and each control character (C0, DEL, C1)
// and each byte that begins no UTF-8 character made '?' (which stands for
// one of them), so that what the page offers to paste into a terminal holds
// no control.
[[nodiscard]] std::string extractNameOf(std::string_view name);

}  // namespace grptool
