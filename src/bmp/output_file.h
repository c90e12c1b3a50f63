// A file written in one pass, every write and the close checked. A file that
// is not closed successfully is removed, so no partial picture is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace grp {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an unfinished file is closed and removed

    // Creates or replaces the file (mode "wb"); the path's bytes go to the
    // file functions unchanged.
    [[nodiscard]] bool create(const std::string& path);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // Closes the file; on failure it is removed.
    [[nodiscard]] bool finish();
    // Closes and removes the file.
    void discard();

    // The last failure in words, for the message that reports it: what
    // failed and the system's reason, "cannot create (Permission denied)".
    [[nodiscard]] const std::string& failure() const { return failure_; }

  private:
    // `error` is the errno of the failed call, taken right after it.
    void noteFailure(const char* what, int error);

    // The stream's buffer: rows are a few hundred bytes, and with the
    // default buffer of a few kilobytes a file would cost a system call
    // every few kilobytes. Declared before file_, so it outlives the stream.
    std::vector<char> buffer_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
};

}  // namespace grp
