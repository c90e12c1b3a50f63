// A stream that reads bytes held in memory, for the walk of an archive
// that is not a file of its own: on POSIX over the memory itself
// (fmemopen), on Windows, which has no such stream, over a copy in a
// temporary file that the system deletes when it is closed
// (memory_stream_win.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace grptool {

struct CloseStream {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using MemoryStream = std::unique_ptr<std::FILE, CloseStream>;

// A stream at the first of `bytes`, which must outlive it; empty, with
// errno set, when it cannot be made.
[[nodiscard]] MemoryStream openMemoryStream(std::span<const std::uint8_t> bytes);

}  // namespace grptool
