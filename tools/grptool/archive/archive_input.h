// Where an archive is read from. Its records are reached by absolute
// offsets, so the archive must be seekable: a regular file (or a block
// device) is read where it lies; standard input ("-") and any file that
// cannot be seeked (a pipe, a FIFO, a character device) are read into memory
// first, up to a limit; a folder stands for the GRAPH.GRP inside it. A file
// name that does not exist as given, and the GRAPH.GRP of a folder, are found
// ignoring ASCII case as grp2bmp finds them (platform/find_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace grptool {

// The most read into memory from a stream. An archive's records are reached
// by 32-bit offsets, so the format allows up to 4 GiB, but holding that much
// of a pipe in memory is unkind to the machine; a real archive is a small
// fraction of 1 GiB, and a larger one can still be read as a file.
inline constexpr std::uint64_t kMaxStreamedArchive = std::uint64_t{1} << 30;

// Closes an archive's stream, then frees the memory the stream reads, if it
// reads one. Default-constructed, it only closes.
class ArchiveCloser {
  public:
    ArchiveCloser() = default;
    explicit ArchiveCloser(std::unique_ptr<std::vector<std::uint8_t>> memory)
        : memory(std::move(memory)) {}
    void operator()(std::FILE* file) const { std::fclose(file); }

  private:
    // Destroyed after the stream is closed: a unique_ptr calls its deleter
    // first and destroys it with itself.
    std::unique_ptr<std::vector<std::uint8_t>> memory;
};
using ArchiveFile = std::unique_ptr<std::FILE, ArchiveCloser>;

struct ArchiveInput {
    ArchiveFile file;   // empty when the archive cannot be opened
    std::string path;   // what is read: "-", the path as found, or FOLDER/GRAPH.GRP
    std::string error;  // why it cannot be opened
};

// Opens `argument` as an archive: "-" is standard input, a folder its
// GRAPH.GRP. A stream is read into memory up to `memoryLimit` bytes; a longer
// one is refused. The stream is positioned at the archive's first byte.
[[nodiscard]] ArchiveInput openArchiveInput(const std::string& argument,
                                            std::uint64_t memoryLimit = kMaxStreamedArchive);

}  // namespace grptool
