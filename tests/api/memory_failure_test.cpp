// Memory that runs out inside a library walk, on the walk's own thread or on
// one of its pool's: GRP2BMP_ERROR_NO_MEMORY at every thread count, the
// walk's threads joined (the sanitizer builds check that nothing leaks),
// and the archive walks whole again once there is memory. The allocations
// that fail are those of one size, through this program's own operator
// new, which the shared library's C++ runtime calls too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "grp2bmp/grp2bmp.h"
#include "support/archive_builder.h"

namespace {

std::atomic<std::size_t> g_failingSize{0};  // 0: none fails

}  // namespace

void* operator new(std::size_t size) {
    if (size != 0 && size == g_failingSize.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The array forms too: a sanitizer's runtime has its own of both.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// While this lives, every allocation of `size` bytes fails.
class FailingSize {
  public:
    explicit FailingSize(std::size_t size) { g_failingSize = size; }
    FailingSize(const FailingSize&) = delete;
    FailingSize& operator=(const FailingSize&) = delete;
    ~FailingSize() { g_failingSize = 0; }
};

// What a walk told: its entries and how it ended.
struct Walked {
    std::vector<std::string> pictures;
    grp2bmp_status end = GRP2BMP_OK;
    grp2bmp_status after = GRP2BMP_OK;
};

Walked walkOnce(grp2bmp_archive* archive, unsigned threads) {
    Walked walked;
    EXPECT_EQ(grp2bmp_set_threads(archive, threads), GRP2BMP_OK);
    grp2bmp_walk* walk = nullptr;
    if (grp2bmp_walk_start(archive, &walk) != GRP2BMP_OK) {
        walked.end = walked.after = GRP2BMP_ERROR_NO_MEMORY;
        return walked;
    }
    grp2bmp_decoded decoded{};
    while ((walked.end = grp2bmp_walk_next(walk, &decoded)) == GRP2BMP_OK) {
        if (decoded.image) walked.pictures.emplace_back(grp2bmp_image_name(decoded.image));
        grp2bmp_decoded_clear(&decoded);
    }
    walked.after = grp2bmp_walk_next(walk, &decoded);
    grp2bmp_walk_free(walk);
    return walked;
}

TEST(LibraryMemory, RunningOutOnAnyThreadOfAWalkIsNoMemory) {
    // Enough records for every thread of the pool to decode some, and
    // 16-colour pictures, whose writers get a copy of the canvas.
    std::vector<grptest::Entry> entries;
    for (int i = 0; i < 48; ++i) {
        const std::uint8_t format = i % 2 == 0 ? 0 : 1;
        entries.push_back(
            {"E" + std::to_string(i), grptest::wholeImage(format, 2, 96, 64).build()});
    }
    const grptest::Bytes bytes = grptest::buildArchive(entries);
    grp2bmp_archive* archive = nullptr;
    ASSERT_EQ(grp2bmp_open_memory(bytes.data(), bytes.size(), &archive), GRP2BMP_OK);
    const Walked whole = walkOnce(archive, 1);
    ASSERT_EQ(whole.end, GRP2BMP_END);
    ASSERT_EQ(whole.pictures.size(), entries.size());

    struct Row {
        const char* what;
        std::size_t size;
        bool always;  // false: the walk at one thread may not ask for it
    };
    const Row rows[] = {
        {"every thread's record buffer", GRP2BMP_MAX_RECORD_BYTES, true},
        {"a copy of the canvas", GRP2BMP_CANVAS_BYTES, false},
    };
    for (const Row& row : rows) {
        for (const unsigned threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
            Walked failed;
            {
                const FailingSize failing(row.size);
                failed = walkOnce(archive, threads);
            }
            if (row.always || threads > 1 || failed.end != GRP2BMP_END) {
                EXPECT_EQ(failed.end, GRP2BMP_ERROR_NO_MEMORY);
                EXPECT_EQ(failed.after, GRP2BMP_ERROR_NO_MEMORY);
                EXPECT_LT(failed.pictures.size(), entries.size());
            }
            const Walked again = walkOnce(archive, threads);
            EXPECT_EQ(again.end, GRP2BMP_END);
            EXPECT_EQ(again.pictures, whole.pictures);
        }
    }
    grp2bmp_close(archive);
}

}  // namespace
