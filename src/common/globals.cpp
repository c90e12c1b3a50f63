#include "common/globals.h"

namespace grp {

std::int32_t g_imageWidth = 0;
std::int32_t g_imageHeight = 0;
std::string g_outputDir;

}  // namespace grp
