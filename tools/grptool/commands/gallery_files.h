// The files a gallery wrote into its folder, so that the next gallery into
// the same folder removes those its page no longer shows, and nothing else.
// DIR/grptool-gallery-files.json lists them, each with its size and hash:
//   {"format": "grptool-gallery-files", "version": 1, "hash": "fnv1a-64",
//    "files": [{"path": "pictures/0000-TITLE.png", "size": N, "hash": "..."}, ...]}
// A file of an earlier list is removed only when its path is one a gallery
// writes (gallery's picture and thumbnail names, or grptool-manifest.json),
// it is a regular file (not a link), and its bytes are still those listed: a
// file put there or edited since is left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace grptool {

inline constexpr const char* kGalleryFilesName = "grptool-gallery-files.json";

struct GalleryFile {
    std::string path;  // relative to the gallery's folder, with '/'
    std::uint64_t size = 0;
    std::uint64_t hash = 0;  // FNV-1a 64 of its bytes (picture/content_hash.h)
};

// The list's JSON text, the files in the order given.
[[nodiscard]] std::string galleryFilesText(const std::vector<GalleryFile>& files);

// Whether `path` is one that a gallery writes and may remove again:
// "pictures/" or "thumbs/" and a name of galleryFileName with ".png", or
// the manifest's name.
[[nodiscard]] bool isGalleryOwnPath(std::string_view path);

// The files of the earlier list in `folder` whose paths are their own, or
// none when there is no list. A list that cannot be read or is not one is
// told on `err` as a note and gives none.
[[nodiscard]] std::vector<GalleryFile> readGalleryFiles(const std::filesystem::path& folder,
                                                        std::ostream& err);

struct StaleRemoval {
    std::uint32_t removed = 0;
    // Files that stay ours because they could not be removed: listed again.
    std::vector<GalleryFile> left;
};

// Removes the files of `earlier` that `now` does not hold (by path) from
// `folder`, as the list's rules allow; a file changed since is told on `err`
// as a note, one that cannot be removed as a warning.
[[nodiscard]] StaleRemoval removeStaleFiles(const std::filesystem::path& folder,
                                            const std::vector<GalleryFile>& earlier,
                                            const std::vector<GalleryFile>& now, std::ostream& err);

}  // namespace grptool
