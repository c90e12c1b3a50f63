// State shared by the stages of one run.
#pragma once

#include <cstdint>
#include <string>

namespace grp {

// Size of the image being extracted, from its ImageHeader (16-bit values).
// Set for every record that is not skipped, before its first tile; a
// skipped record leaves the previous values.
extern std::int32_t g_imageWidth;
extern std::int32_t g_imageHeight;

// The folder the BMP files go to, with its trailing separator, or empty
// for the current folder. Set once before the archive is opened.
extern std::string g_outputDir;

}  // namespace grp
