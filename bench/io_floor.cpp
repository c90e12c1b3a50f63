// The I/O floors of a whole run: what is left of a run of grp2bmp when
// nothing is decoded. Each reads the archive once and writes the files the
// run writes, with the same names and the same bytes. The bytes are those of
// an earlier run, read into memory before the clock starts.
//  - rename: each file the way grp2bmp writes one, created as a new
//    temporary beside it, written, closed and renamed over its name (over
//    the file of the last run, when there is one);
//  - minimal: each file opened under its name (created, or truncated when
//    it is there), written and closed: no temporary and no rename, the
//    least it takes to produce these files.
//
// Usage: io_floor MANIFEST REFERENCE_DIR ARCHIVE OUT_DIR WRITERS [rename|minimal]
// Each line of MANIFEST is "SIZE NAME", a file of REFERENCE_DIR. WRITERS
// threads take the files in turn; rename is the default. On standard
// output: the wall time and the CPU time (user and system, every thread) of
// the reading and writing, in seconds, on one line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct File {
    std::string name;
    std::vector<unsigned char> bytes;
};

bool readAll(int fd, std::vector<unsigned char>& bytes) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        bytes.resize(std::size_t(status.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.empty() ? 1 << 20 : bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = readAll(fd, bytes);
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// One file as grp2bmp writes it: a new temporary, then one rename.
bool writeFile(const std::string& dir, const File& file, unsigned serial) {
    const std::string path = dir + file.name;
    const std::string temporary = dir + "." + file.name + ".floor-tmp-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(serial);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = writeAll(fd, file.bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// One file with open, write and close alone.
bool writeFileInPlace(const std::string& dir, const File& file) {
    const std::string path = dir + file.name;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = writeAll(fd, file.bytes);
    return ::close(fd) == 0 && written;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: io_floor MANIFEST REFERENCE_DIR ARCHIVE OUT_DIR WRITERS "
                     "[rename|minimal]\n");
        return 2;
    }
    const std::string mode = argc == 7 ? argv[6] : "rename";
    if (mode != "rename" && mode != "minimal") {
        std::fprintf(stderr, "io_floor: the mode is rename or minimal\n");
        return 2;
    }
    const bool minimal = mode == "minimal";
    const std::string reference = std::string(argv[2]) + "/";
    const std::string archivePath = argv[3];
    const std::string dir = std::string(argv[4]) + "/";
    const int writers = std::atoi(argv[5]);
    if (writers < 1 || writers > 256) {
        std::fprintf(stderr, "io_floor: WRITERS must be from 1 to 256\n");
        return 2;
    }

    std::ifstream manifest(argv[1]);
    std::vector<File> files;
    for (std::size_t size; manifest >> size;) {
        File file;
        manifest >> file.name;
        if (!readFile(reference + file.name, file.bytes) || file.bytes.size() != size) {
            std::fprintf(stderr, "io_floor: cannot read %s%s as listed\n", reference.c_str(),
                         file.name.c_str());
            return 1;
        }
        files.push_back(std::move(file));
    }

    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();

    std::vector<unsigned char> archive;
    if (!readFile(archivePath, archive)) {
        std::fprintf(stderr, "io_floor: cannot read %s\n", archivePath.c_str());
        return 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto writeTurns = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            const bool written =
                minimal ? writeFileInPlace(dir, files[i]) : writeFile(dir, files[i], unsigned(i));
            if (!written) failed = true;
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int t = 1; t < writers; ++t) threads.emplace_back(writeTurns);
        writeTurns();
    }

    const auto stop = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds() - cpuStart;
    if (failed) {
        std::fprintf(stderr, "io_floor: a file of %s could not be written\n", dir.c_str());
        return 1;
    }
    if (std::printf("%.9f %.9f\n", std::chrono::duration<double>(stop - start).count(), cpu) < 0 ||
        std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}
