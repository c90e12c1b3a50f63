/*
 * Holds an image size per thread and one process-wide output folder.
 */
#include "common/globals.h"

namespace grp {

thread_local std::int32_t g_imageWidth = 0;
thread_local std::int32_t g_imageHeight = 0;
std::string g_outputDir;

}  // namespace grp
