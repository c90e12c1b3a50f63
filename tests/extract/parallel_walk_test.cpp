// The walk on several threads against the walk on one: the same files, the
// same bytes on each stream, the same outcome, for archives whose entries
// depend on one another through the canvas (leftovers of earlier images, a
// 16-colour image's nibble exchange, records shared between entries), with
// damaged entries among them, when a write fails half-way, when the
// system starts fewer threads than asked for, and over the files of an
// earlier run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dct/dct_encoder.h"
#include "extract/graph_extractor.h"
#include "lz/lz_encoder.h"
#include "support/archive_builder.h"
#include "support/fresh_folder_run.h"

namespace {

using grptest::Bytes;
using grptest::Entry;
using grptest::Image;
using grptest::Tile;

// An image of `format` whose one tile covers only its top-left part, so
// that the rest shows what earlier images left in the canvas.
Image partlyCovered(std::uint8_t format, std::uint8_t compression, std::uint16_t width,
                    std::uint16_t height, std::uint8_t first) {
    Image image = grptest::wholeImage(format, compression, width / 2, height / 2, first);
    image.width = width;
    image.height = height;
    return image;
}

Bytes dctRecord(std::uint16_t width, std::uint16_t height, std::uint8_t shade) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(shade + i * 7 % 251);
    }
    Image image{.width = width, .height = height, .pixelFormat = 2, .compression = 1};
    image.tiles.push_back(Tile{
        .width = width, .height = height, .data = grp::encodeDctTile(pixels, width, height, 4)});
    return image.build();
}

// prefix and number (appended: GCC 12 at -O3 warns falsely of overlap for
// a string literal + std::string).
std::string numbered(const char* prefix, std::size_t n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

// Forty entries of every kind, several of them sharing records.
std::vector<Entry> mixedEntries() {
    std::vector<Entry> entries;
    auto add = [&](const Bytes& record) {
        entries.push_back({.name = numbered("E", entries.size()), .record = record});
    };
    for (std::uint8_t round = 0; round < 4; ++round) {
        const auto first = static_cast<std::uint8_t>(1 + 17 * round);
        add(grptest::wholeImage(0, 0, 32, 8, first).build());   // 16 colours, stored
        add(partlyCovered(0, 2, 32, 8, first).build());         // shows the exchange
        add(grptest::wholeImage(1, 2, 24, 10, first).build());  // 256 colours, LZ
        add(partlyCovered(1, 0, 40, 12, first).build());        // leftovers
        add(dctRecord(32, 32, first));                          // 24-bit, DCT
        add(partlyCovered(2, 2, 20, 6, first).build());         // 15-bit, LZ
        Bytes cut = grptest::wholeImage(1, 2, 24, 10, first).build();
        cut.resize(cut.size() - 6);  // a stream that stops
        add(cut);
        Bytes skipped = grptest::wholeImage(1, 0, 4, 1).build();
        skipped[5] = 1;
        add(skipped);
        entries.push_back({.name = numbered("SAME", round), .sameRecordAs = 1});
        entries.push_back({.name = numbered("AGAIN", round), .sameRecordAs = 4});
    }
    return entries;
}

TEST(ParallelWalk, EveryThreadCountGivesTheRunOfOneThread) {
    const Bytes archive = grptest::buildArchive(mixedEntries());
    const grptest::FolderRun one = grptest::runIntoFreshFolder(archive, 1);
    ASSERT_EQ(one.status, grp::RunStatus::Completed);
    ASSERT_EQ(one.files.size(), 36U);  // all but the skipped ones
    grptest::expectSameOnEveryThreadCount(archive);
}

// Images that their tiles cover whole, of 16 and 256 colours and 24 bits,
// growing (each hides the one before) and shrinking (each shows the rest of
// the one before), some of them twice, each run followed by one that shows
// what they all left in the canvas.
TEST(ParallelWalk, ImagesCoveredWholeLeaveInTheCanvasWhatOneThreadLeaves) {
    struct Size {
        std::uint16_t width, height;
    };
    const Size sizes[] = {{16, 4}, {32, 8}, {32, 8}, {64, 24}, {24, 10}, {8, 2}, {40, 6}};
    std::vector<Entry> entries;
    for (std::uint8_t format = 0; format < 3; ++format) {
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
            const auto first = static_cast<std::uint8_t>(3 + 11 * k + 70 * format);
            entries.push_back({.name = numbered("E", entries.size()),
                               .record = grptest::wholeImage(
                                             format, static_cast<std::uint8_t>(k % 2 == 0 ? 0 : 2),
                                             sizes[k].width, sizes[k].height, first)
                                             .build()});
            if (k == 2) {
                entries.push_back({.name = numbered("AGAIN", entries.size()),
                                   .sameRecordAs = entries.size() - 2});
            }
        }
        entries.push_back(
            {.name = numbered("P", entries.size()),
             .record = partlyCovered(format, 0, 64, 24, static_cast<std::uint8_t>(200 + format))
                           .build()});
    }
    grptest::expectSameOnEveryThreadCount(grptest::buildArchive(entries));
}

// Entry 5's file cannot be created, after the entries behind it had their
// turn to be written: the run ends there as on one thread, and the folder
// holds the files of entries 0 to 4 only.
TEST(ParallelWalk, AFailedWriteLeavesWhatOneThreadLeaves) {
    const Bytes archive = grptest::buildArchive(mixedEntries());
    const grp::ImageWriter failingAtFive = [](const grp::FinishedImage& image,
                                              grp::Console& console) {
        if (image.entryIndex != 5) return grp::writeBmp(image, console);
        grp::leaveCanvasAsWritten(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        console.out << "file create errror.[E5.BMP]\n" << std::flush;
        console.err << "error: E5.BMP: cannot create (test)\n";
        return grp::WriteStatus::NotCreated;
    };
    const grptest::FolderRun one = grptest::runIntoFreshFolder(archive, 1, failingAtFive);
    EXPECT_EQ(one.status, grp::RunStatus::Failed);
    EXPECT_EQ(one.files.size(), 5U);
    grptest::expectSameOnEveryThreadCount(archive, failingAtFive);
}

// A thread that the system will not start (a limit on threads or on the
// address space) leaves the walk with those that did, down to none beside
// the calling thread: the run of one thread all the same, with no second
// try; and so when a write fails half-way.
TEST(ParallelWalk, ThreadsThatCannotStartLeaveTheRunOfOneThread) {
    const Bytes archive = grptest::buildArchive(mixedEntries());
    const grptest::FolderRun one = grptest::runIntoFreshFolder(archive, 1);
    const grp::ImageWriter failingAtFive = [](const grp::FinishedImage& image,
                                              grp::Console& console) {
        if (image.entryIndex != 5) return grp::writeBmp(image, console);
        grp::leaveCanvasAsWritten(image);
        console.err << "error: E5.BMP: cannot create (test)\n";
        return grp::WriteStatus::NotCreated;
    };
    const grptest::FolderRun failing = grptest::runIntoFreshFolder(archive, 1, failingAtFive);
    for (const unsigned starting : {0U, 1U, 3U}) {
        SCOPED_TRACE(std::to_string(starting) + " threads start");
        unsigned tries = 0;
        const grp::WorkerThreads::Starter starter = [&](std::function<void()> body) {
            if (tries++ == starting) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        grptest::expectSameRun(grptest::runIntoFreshFolder(archive, 8, {}, starter), one);
        EXPECT_EQ(tries, starting + 1);
        tries = 0;
        grptest::expectSameRun(grptest::runIntoFreshFolder(archive, 8, failingAtFive, starter),
                               failing);
    }
}

// Over the files of an earlier run (other bytes under every name, and a
// second name of the first file), each file replaced as on one thread and
// the second name keeping the old bytes: the files a run replaces are held
// open across their renames and let go later, on a thread of their own or,
// when that thread cannot start, by their writers.
TEST(ParallelWalk, ReplacingTheFilesOfAnEarlierRunGivesTheRunOfOneThread) {
    const Bytes archive = grptest::buildArchive(mixedEntries());
    const std::map<std::string, Bytes> written = grptest::runIntoFreshFolder(archive, 1).files;
    ASSERT_FALSE(written.empty());
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        unsigned threads;
        std::optional<unsigned> refused;  // the start that the system refuses
    };
    // 2 threads start one beside the calling thread, 8 seven: the start
    // after those is the one of the thread that lets the replaced files go.
    for (const Case c :
         {Case{1, {}}, Case{2, {}}, Case{8, {}}, Case{2, 1U}, Case{8, 7U}, Case{8, 3U}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, start " +
                     (c.refused ? std::to_string(*c.refused) : "none") + " refused");
        const grptest::TempDir folder;
        const std::filesystem::path out = folder.path() / "out";
        std::filesystem::create_directory(out);
        for (const auto& item : written) grptest::writeFile(out / item.first, old);
        std::filesystem::create_hard_link(out / written.begin()->first, out / "SECOND");
        unsigned tries = 0;
        grp::WorkerThreads::Starter starter = [&](std::function<void()> body) {
            if (c.refused && tries++ == *c.refused) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        const grptest::ArchiveRun run =
            grptest::runArchive(archive, folder, (out / "").string(), c.threads, {}, starter);
        EXPECT_EQ(run.status, grp::RunStatus::Completed);
        std::map<std::string, Bytes> files;
        for (const auto& item : std::filesystem::directory_iterator(out)) {
            files[item.path().filename().string()] = grptest::readFile(item.path());
        }
        std::map<std::string, Bytes> expected = written;
        expected["SECOND"] = old;
        EXPECT_TRUE(files == expected);
    }
}

}  // namespace
