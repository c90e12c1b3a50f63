// The reading of archives from streams: up to the limit and not a byte
// past it, in memory that grows no further than the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "grptool/archive/archive_input.h"
#include "support/address_space.h"
#include "support/archive_builder.h"

namespace {

std::string readAll(std::FILE* file) {
    std::string bytes;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
        bytes.append(chunk, got);
    }
    return bytes;
}

// A stream that cannot be seeked is read into memory; past the limit it is
// refused, naming the limit.
TEST(ArchiveInput, StreamsAreReadIntoMemoryUpToTheLimit) {
    const auto piped = grptool::openArchiveInput("/dev/zero", 100000);
    EXPECT_FALSE(piped.file);
    EXPECT_EQ(piped.path, "/dev/zero");
    EXPECT_NE(piped.error.find("larger than 100000 bytes"), std::string::npos) << piped.error;
}

// A FIFO that is given `bytes` counting bytes by a writer of its own.
class FilledFifo {
  public:
    explicit FilledFifo(std::size_t bytes) : path(folder.path() / "fifo") {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
        writer = std::thread([this, bytes] {
            std::ofstream out(path, std::ios::binary);
            for (std::size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i));
        });
    }
    FilledFifo(const FilledFifo&) = delete;
    FilledFifo& operator=(const FilledFifo&) = delete;
    ~FilledFifo() { writer.join(); }
    [[nodiscard]] std::string name() const { return path.string(); }

  private:
    grptest::TempDir folder;
    std::filesystem::path path;
    std::thread writer;
};

TEST(ArchiveInput, AStreamOfTheLimitIsReadWholeAndOneByteMoreIsRefused) {
    constexpr std::size_t kLimit = 200'000;  // past the first growth of the memory
    {
        const FilledFifo fifo(kLimit);
        const auto whole = grptool::openArchiveInput(fifo.name(), kLimit);
        ASSERT_TRUE(whole.file) << whole.error;
        const std::string bytes = readAll(whole.file.get());
        ASSERT_EQ(bytes.size(), kLimit);
        EXPECT_EQ(static_cast<unsigned char>(bytes.back()), (kLimit - 1) % 256);
    }
    const FilledFifo fifo(kLimit + 1);
    const auto refused = grptool::openArchiveInput(fifo.name(), kLimit);
    EXPECT_FALSE(refused.file);
    EXPECT_NE(refused.error.find("larger than 200000 bytes"), std::string::npos) << refused.error;
}

// An endless stream under a limit of 64 MiB, in a process whose address
// space has room for 150 MiB more: the memory grows to the limit and stops
// there (doubling past it would take 128 MiB beside the 64 it copies).
TEST(ArchiveInput, TheMemoryOfAStreamGrowsNoFurtherThanTheLimit) {
    if (!grptest::kAddressSpaceCanBeLimited) GTEST_SKIP() << "a sanitizer's build";
    constexpr std::uint64_t kMiB = 1 << 20;
    const pid_t child = fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t room = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + 150 * kMiB;
        const rlimit limit{room, room};
        if (!statm || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const auto input = grptool::openArchiveInput("/dev/zero", 64 * kMiB);
        _exit(!input.file && input.error.find("larger than 67108864 bytes") != std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ArchiveInput, EmptyStreamGivesAnEmptyArchive) {
    const auto empty = grptool::openArchiveInput("/dev/null");
    ASSERT_TRUE(empty.file) << empty.error;
    EXPECT_EQ(readAll(empty.file.get()), "");
}

}  // namespace
