# Cross-compiles the Windows x64 console programs with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix).
set(GRP2BMP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
