# What both mingw-w64 toolchains share; GRP2BMP_MINGW_TRIPLE names the target.
#
# The -posix compilers use the winpthreads thread model, which std::thread,
# std::mutex and the rest of the C++ library need. Every program is linked
# statically, so that it runs on a bare Windows with no DLL beyond the
# system's own.
set(CMAKE_SYSTEM_NAME Windows)

find_program(GRP2BMP_MINGW_CC NAMES ${GRP2BMP_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(GRP2BMP_MINGW_CXX NAMES ${GRP2BMP_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(GRP2BMP_MINGW_RC NAMES ${GRP2BMP_MINGW_TRIPLE}-windres REQUIRED)
set(CMAKE_C_COMPILER ${GRP2BMP_MINGW_CC})
set(CMAKE_CXX_COMPILER ${GRP2BMP_MINGW_CXX})
set(CMAKE_RC_COMPILER ${GRP2BMP_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${GRP2BMP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC for Windows takes the stack to be aligned for 32-byte vectors where
# Windows aligns it to 16 bytes only, so an aligned AVX move of a spilled
# register can fault. The assembler makes every aligned vector move an
# unaligned one, which costs nothing on the processors that have AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Windows programs built here run under Wine: the unit tests through CTest,
# and every other run CMake makes of a target it built.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh)
endif()
