// Where a library archive's bytes come from: a file read where it lies, or
// bytes of the caller's copied into memory. Each reader of the archive (the
// directory, the entry table, every walk) gets a stream of its own over it,
// with a position of its own, so that walks on different threads never move
// each other's reads: a file is read at the stream's position (pread), never
// through a shared offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grp::api {

class ArchiveSource {
  public:
    // Opens `path`: a regular file or a block device, or a folder for the
    // GRAPH.GRP inside it (found ignoring ASCII case). Nothing, with
    // `error` saying why, when it cannot be opened or cannot be read at
    // any position.
    [[nodiscard]] static std::shared_ptr<const ArchiveSource> openPath(const std::string& path,
                                                                       std::string& error);
    // Copies `size` bytes.
    [[nodiscard]] static std::shared_ptr<const ArchiveSource> fromMemory(const void* bytes,
                                                                         std::size_t size);
    // Reads through the caller's functions (grp2bmp_open_reader), one call
    // at a time.
    using ReadAt = std::function<long long(std::uint64_t offset, void* into, std::size_t n)>;
    using SizeOf = std::function<long long()>;
    [[nodiscard]] static std::shared_ptr<const ArchiveSource> fromReader(ReadAt readAt,
                                                                         SizeOf sizeOf);

    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource();

    // Reads up to `n` bytes at `offset`: the bytes read (0 at the end), or
    // -1 when the file cannot be read.
    [[nodiscard]] long long readAt(std::uint64_t offset, void* into, std::size_t n) const;
    // The archive's size now, or -1 when it cannot be told.
    [[nodiscard]] long long size() const;

  private:
    ArchiveSource() = default;

    int fd = -1;                      // the file, or -1 for memory or a reader
    std::vector<std::uint8_t> bytes;  // the archive in memory
    ReadAt reader;                    // the caller's, when set
    SizeOf readerSize;
    mutable std::mutex readerMutex;  // the caller's functions are called one at a time
};

struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, CloseStream>;

// A stream of its own over the source, at its first byte; it keeps the
// source alive. std::bad_alloc when it cannot be made.
[[nodiscard]] Stream openStream(std::shared_ptr<const ArchiveSource> source);

}  // namespace grp::api
