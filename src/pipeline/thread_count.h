// How many threads a run uses: all the processor's by default, or the
// number a user gives (GRP2BMP_THREADS for grp2bmp, -j for grptool).
#pragma once

#include <optional>
#include <string_view>

namespace grp {

// More threads than this gain nothing: a run keeps at most 16 entries under
// way (extract/parallel_walk.cpp), so at most 16 records are decoded and 16
// images written at once; and each thread costs its stack.
inline constexpr unsigned kMaxThreads = 64;

// The cores the process may use, at least 1 and at most kMaxThreads.
[[nodiscard]] unsigned defaultThreads();

// A count of threads written in decimal, 1 to kMaxThreads; nothing for
// anything else.
[[nodiscard]] std::optional<unsigned> parseThreadCount(std::string_view text);

}  // namespace grp
