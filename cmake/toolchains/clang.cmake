# The host's clang, for the fuzz targets (libFuzzer comes with clang): the
# newest clang++ found on the PATH, versioned names first, as Debian installs
# them (clang-14 with libclang-rt-14-dev for the fuzzer's runtime).
find_program(GRP2BMP_CLANGXX
  NAMES clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14 clang++
  REQUIRED)
set(CMAKE_CXX_COMPILER ${GRP2BMP_CLANGXX})
