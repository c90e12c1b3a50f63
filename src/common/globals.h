// State shared by the stages of one run.
#pragma once

#include <cstdint>
#include <string>

namespace grp {

// Size of the image being extracted, from its ImageHeader (16-bit values).
// Set for the tile work of every record that is not skipped
// (ScopedImageSize), where the placement reads them; writers take the size
// from the finished image instead. Each thread has its own pair: where
// records are decoded on several threads at once, every thread sets them
// for the record it works on.
extern thread_local std::int32_t g_imageWidth;
extern thread_local std::int32_t g_imageHeight;

// Sets g_imageWidth and g_imageHeight of the calling thread for the life of
// one record's tile work, and gives back the values before at its end: the
// one place where the walk sets them.
class ScopedImageSize {
  public:
    ScopedImageSize(std::int32_t width, std::int32_t height)
        : savedWidth(g_imageWidth), savedHeight(g_imageHeight) {
        g_imageWidth = width;
        g_imageHeight = height;
    }
    ~ScopedImageSize() {
        g_imageWidth = savedWidth;
        g_imageHeight = savedHeight;
    }
    ScopedImageSize(const ScopedImageSize&) = delete;
    ScopedImageSize& operator=(const ScopedImageSize&) = delete;

  private:
    std::int32_t savedWidth;
    std::int32_t savedHeight;
};

// The folder the BMP files go to, with its trailing separator, or empty
// for the current folder. Set once before the archive is opened.
extern std::string g_outputDir;

}  // namespace grp
