// State shared by the stages of one run.
#pragma once

#include <cstdint>
#include <string>

namespace grp {

// Size of the image being extracted, from its ImageHeader (16-bit values).
// Set for every record that is not skipped, before its first tile; a
// skipped record leaves the previous values. Each thread has its own pair:
// where images are decoded and written on several threads at once, every
// thread sets them for the image it works on.
extern thread_local std::int32_t g_imageWidth;
extern thread_local std::int32_t g_imageHeight;

// The folder the BMP files go to, with its trailing separator, or empty
// for the current folder. Set once before the archive is opened.
extern std::string g_outputDir;

}  // namespace grp
