// The output file written whole or not at all: what it does with what
// already has its name, the temporaries that killed runs leave, and a disk
// that fills up at each file of a run (on a small tmpfs, where one can be
// mounted).
#include "bmp/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/file_access.h"
#include "support/archive_builder.h"
#include "support/run_archive.h"

namespace {

namespace fs = std::filesystem;
using grp::OutputFailure;
using grp::OutputFile;
using grptest::Bytes;
using grptest::TempDir;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

const Bytes kOld{'o', 'l', 'd'};
const Bytes kNew{'n', 'e', 'w', ' ', 'f', 'i', 'l', 'e'};

TEST(OutputFile, TakesItsNameOnlyWhenWrittenWhole) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;  // what has the name
        bool finish;                                  // false: discarded after the write
        OutputFailure failure;
        std::function<void(const fs::path&)> after;  // what it holds then
    };
    auto holds = [](const Bytes& bytes) {
        return [bytes](const fs::path& path) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(grptest::readFile(path), bytes);
        };
    };
    auto aFolder = [](const fs::path& path) { EXPECT_TRUE(fs::is_directory(path)); };
    auto old = [](const fs::path& path) { grptest::writeFile(path, kOld); };
    const Case cases[] = {
        {"a new name", {}, true, OutputFailure::None, holds(kNew)},
        {"an older file is replaced", old, true, OutputFailure::None, holds(kNew)},
        {"an older file stays when the new one is discarded", old, false, OutputFailure::None,
         holds(kOld)},
        {"a new name stays free when the file is discarded",
         {},
         false,
         OutputFailure::None,
         [](const fs::path& path) { EXPECT_FALSE(fs::exists(fs::symlink_status(path))); }},
#ifdef _WIN32
        // The creation fails, as it always has.
        {"a folder of that name", [](const fs::path& p) { fs::create_directory(p); }, true,
         OutputFailure::NotCreated, aFolder},
#else
        {"a folder of that name is left alone", [](const fs::path& p) { fs::create_directory(p); },
         true, OutputFailure::InTheWay, aFolder},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path path = folder.path() / "PIC.BMP";
        if (c.before) c.before(path);
        OutputFile file;
        bool done = file.create(path.string());
        if (done) {
            const auto names = namesIn(folder.path());
            EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                    [](const std::string& name) {
                                        return name.find(OutputFile::kTemporaryMark) !=
                                               std::string::npos;
                                    }),
                      1)
                << "the temporary beside the name";
            done = file.write(kNew) && (c.finish ? file.finish() : (file.discard(), true));
        }
        EXPECT_TRUE(done || c.failure != OutputFailure::None);
        EXPECT_EQ(file.failureKind(), c.failure) << file.failure();
        c.after(path);
        const std::set<std::string> left = namesIn(folder.path());
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{"PIC.BMP"}) << "no temporary";
    }
}

// A process id that no process has.
unsigned long goneProcess() {
#ifdef _WIN32
    return 4000000000UL;
#else
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<unsigned long>(child);
#endif
}

TEST(OutputFile, RemovesTheTemporariesOfProcessesThatNoLongerRun) {
    TempDir folder;
    const std::string gone = std::to_string(goneProcess());
    const std::string self = std::to_string(grp::platform::processId());
    const std::string mark = OutputFile::kTemporaryMark;
    const std::set<std::string> removed = {".A.BMP" + mark + gone + "-0", mark + gone + "-7"};
    const std::set<std::string> kept = {
        ".B.BMP" + mark + self + "-0",   // this process's own
        "C.BMP" + mark + gone + "-0",    // not hidden: not a temporary's name
        ".D.BMP" + mark + gone + "-0x",  // not one either
        "E.BMP",
    };
    for (const auto& names : {removed, kept}) {
        for (const std::string& name : names) grptest::writeFile(folder.path() / name, kOld);
    }
    OutputFile file;
    ASSERT_TRUE(file.create((folder.path() / "PIC.BMP").string()));
    ASSERT_TRUE(file.write(kNew) && file.finish());
    std::set<std::string> expected = kept;
    expected.insert("PIC.BMP");
    EXPECT_EQ(namesIn(folder.path()), expected);
}

#ifndef _WIN32
// A tmpfs of 64 KiB mounted on a folder for the life of the object, where
// the system allows it.
class SmallDisk {
  public:
    SmallDisk() {
        const std::string command =
            "mount -t tmpfs -o size=64k tmpfs '" + mountPoint.path().string() + "' 2>/dev/null";
        isMounted = geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (!isMounted) return;
        const std::string command = "umount '" + mountPoint.path().string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();  // else TempDir would empty it
    }
    [[nodiscard]] bool mounted() const { return isMounted; }
    [[nodiscard]] const TempDir& folder() const { return mountPoint; }

    // Fills the disk with files of one page each, then frees `pages` of them.
    void leaveFree(int pages) const {
        constexpr std::size_t kPage = 4096;
        const Bytes page(kPage, 0xAA);
        int count = 0;
        for (;; ++count) {
            const fs::path path = mountPoint.path() / ("filler" + std::to_string(count));
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            const bool written = std::fwrite(page.data(), 1, kPage, file) == kPage;
            if (std::fclose(file) != 0 || !written) {
                fs::remove(path);
                break;
            }
        }
        ASSERT_GE(count, pages);
        for (int i = 0; i < pages; ++i)
            fs::remove(mountPoint.path() / ("filler" + std::to_string(i)));
        struct statvfs disk {};
        ASSERT_EQ(statvfs(mountPoint.path().c_str(), &disk), 0);
        ASSERT_EQ(disk.f_bavail * disk.f_frsize, pages * kPage);
    }

  private:
    TempDir mountPoint;
    bool isMounted = false;
};

// The disk fills up at the first, second or third file of a run: the files
// before it are the new ones, that file and the later ones keep their
// previous content, and no temporary is left.
TEST(OutputFile, AFullDiskAtEachFileKeepsThePreviousFiles) {
    const std::vector<std::string> names = {"A", "B", "C"};
    std::vector<grptest::Entry> entries;
    // 64 x 64 pixels of 256 colours: 5,174 bytes, two pages of the disk.
    for (const std::string& name : names) {
        entries.push_back({name, grptest::wholeImage(1, 0, 64, 64).build()});
    }
    const Bytes archive = grptest::buildArchive(entries);
    for (std::size_t full = 0; full < names.size(); ++full) {
        SCOPED_TRACE("full at " + names[full]);
        const SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        const fs::path out = disk.folder().path();
        for (const std::string& name : names) grptest::writeFile(out / (name + ".BMP"), kOld);
        // Each file needs two pages while the file it replaces holds one.
        disk.leaveFree(static_cast<int>(full) + 1);

        const TempDir archiveFolder;
        const auto run = grptest::runArchive(archive, archiveFolder, disk.folder().prefix());

        EXPECT_EQ(run.status, grp::RunStatus::Failed);
        std::string countdown;
        for (std::size_t i = 0; i <= full; ++i) {
            countdown += "   " + std::to_string(names.size() - 1 - i) + "\r";
        }
        EXPECT_EQ(run.out, countdown);
        EXPECT_EQ(run.err, "error: " + (out / (names[full] + ".BMP")).string() +
                               ": write failed (No space left on device)\n");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const fs::path path = out / (names[i] + ".BMP");
            if (i < full) {
                EXPECT_EQ(fs::file_size(path), 5174u) << path;
            } else {
                EXPECT_EQ(grptest::readFile(path), kOld) << path;
            }
        }
        for (const std::string& name : namesIn(out)) {
            EXPECT_TRUE(name.starts_with("filler") || name.ends_with(".BMP")) << name;
        }
    }
}
#endif

}  // namespace
