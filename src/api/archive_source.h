// Where a library archive's bytes come from: a file read where it lies, or
// bytes of the caller's copied into memory. Each reader of the archive (the
// directory, the entry table, every walk) gets a stream of its own over it,
// with a position of its own, so that walks on different threads never move
// each other's reads: a file is read at the stream's position (pread), never
// through a shared offset. On Windows (archive_source_win.cpp) the bytes in
// memory are copied into a temporary file that the system deletes when the
// source's last handle is closed, and each stream is the file opened once
// more from the source's handle (ReOpenFile): the same file, whatever
// becomes of its path, at a position of its own.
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
    // Copies `size` bytes. On Windows nothing, with `error` saying why,
    // when no temporary file can hold them.
    [[nodiscard]] static std::shared_ptr<const ArchiveSource> fromMemory(const void* bytes,
                                                                         std::size_t size,
                                                                         std::string& error);
    // Reads through the caller's functions (grp2bmp_open_reader), one call
    // at a time. On Windows, which has no stream over functions, the bytes
    // are read now, up to the size told or the first read that fails, into
    // a temporary file as fromMemory makes; nothing, with `error` saying
    // why, when the size cannot be told or no temporary file made.
    using ReadAt = std::function<long long(std::uint64_t offset, void* into, std::size_t n)>;
    using SizeOf = std::function<long long()>;
    [[nodiscard]] static std::shared_ptr<const ArchiveSource> fromReader(ReadAt readAt,
                                                                         SizeOf sizeOf,
                                                                         std::string& error);

    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource();

#ifdef _WIN32
    // The file's handle (a HANDLE), which every stream is opened again from.
    [[nodiscard]] void* handle() const { return file; }
#else
    // Reads up to `n` bytes at `offset`: the bytes read (0 at the end), or
    // -1 when the file cannot be read.
    [[nodiscard]] long long readAt(std::uint64_t offset, void* into, std::size_t n) const;
    // The archive's size now, or -1 when it cannot be told.
    [[nodiscard]] long long size() const;
#endif

  private:
    ArchiveSource() = default;

#ifdef _WIN32
    void* file = nullptr;  // the file, or the temporary file of the bytes in memory
#else
    int fd = -1;                      // the file, or -1 for memory or a reader
    std::vector<std::uint8_t> bytes;  // the archive in memory
    ReadAt reader;                    // the caller's, when set
    SizeOf readerSize;
    mutable std::mutex readerMutex;  // the caller's functions are called one at a time
#endif
};

struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, CloseStream>;

// A stream of its own over the source, at its first byte; it keeps the
// source alive. std::bad_alloc when it cannot be made (on Windows, a
// std::system_error when the file cannot be opened again).
[[nodiscard]] Stream openStream(std::shared_ptr<const ArchiveSource> source);

}  // namespace grp::api
