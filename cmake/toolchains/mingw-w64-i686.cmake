# Cross-compiles the 32-bit Windows console programs with Debian's mingw-w64
# (g++-mingw-w64-i686-posix).
set(GRP2BMP_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
