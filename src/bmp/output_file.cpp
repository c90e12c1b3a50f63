#include "bmp/output_file.h"

#include <cerrno>
#include <cstring>

namespace grp {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path) {
    discard();
    path_ = path;
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        noteFailure("cannot create", errno);
        return false;
    }
    buffer_.resize(kBufferSize);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (file_ == nullptr) return false;
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        noteFailure("write failed", errno);
        return false;
    }
    return true;
}

bool OutputFile::finish() {
    if (file_ == nullptr) return false;
    errno = 0;
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    if (closed != 0) {
        noteFailure("write failed", error);
        std::remove(path_.c_str());
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(path_.c_str());
}

void OutputFile::noteFailure(const char* what, int error) {
    failure_ = what;
    if (error != 0) {
        failure_ += " (";
        failure_ += std::strerror(error);
        failure_ += ")";
    }
}

}  // namespace grp
