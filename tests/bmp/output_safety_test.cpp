// The output file written whole or not at all: what it does with what
// already has its name (or has it by the time the file is finished), the
// lock on a temporary being written, the temporaries that killed runs
// leave, the mode and owner a replaced file hands on, memory that runs out
// while it is written, and a disk that fills up at each file of a run (on a
// small tmpfs, where one can be mounted).
#include "bmp/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/memory_failure.h"
#include "platform/file_access.h"
#include "support/address_space.h"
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
        grp::Placing placing = grp::Placing::Replace;
        std::function<void(const fs::path&)> meanwhile = {};  // between the write and finish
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
        {"a file made meanwhile is replaced",
         {},
         true,
         OutputFailure::None,
         holds(kNew),
         grp::Placing::Replace,
         old},
        {"only if free: a new name",
         {},
         true,
         OutputFailure::None,
         holds(kNew),
         grp::Placing::OnlyIfFree},
        {"only if free: a file there before is left", old, true, OutputFailure::InTheWay,
         holds(kOld), grp::Placing::OnlyIfFree},
        {"only if free: a file made meanwhile is left",
         {},
         true,
         OutputFailure::InTheWay,
         holds(kOld),
         grp::Placing::OnlyIfFree,
         old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path path = folder.path() / "PIC.BMP";
        if (c.before) c.before(path);
        OutputFile file;
        bool done = file.create(path.string(), c.placing);
        if (done) {
            const auto names = namesIn(folder.path());
            EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                    [](const std::string& name) {
                                        return name.find(OutputFile::kTemporaryMark) !=
                                               std::string::npos;
                                    }),
                      1)
                << "the temporary beside the name";
            done = file.write(kNew);
            if (c.meanwhile) c.meanwhile(path);
            done = done && (c.finish ? file.finish() : (file.discard(), true));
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

// A process id, as the temporary of a run in another PID namespace (or on
// another host) shows it, means nothing here: only a lock that no one holds
// marks a leftover.
TEST(OutputFile, RemovesTheTemporariesOfProcessesThatNoLongerRun) {
    TempDir folder;
    const std::string gone = std::to_string(goneProcess());
    const std::string self = std::to_string(grp::platform::processId());
    const std::string mark = OutputFile::kTemporaryMark;
    const std::set<std::string> removed = {".A.BMP" + mark + gone + "-0", mark + gone + "-7"};
    const std::string locked = ".F.BMP" + mark + gone + "-0";
    const std::set<std::string> kept = {
        ".B.BMP" + mark + self + "-0",   // this process's own
        "C.BMP" + mark + gone + "-0",    // not hidden: not a temporary's name
        ".D.BMP" + mark + gone + "-0x",  // not one either
        "E.BMP",
        locked,  // of no process here, and locked: a live run's elsewhere
    };
    for (const auto& names : {removed, kept}) {
        for (const std::string& name : names) grptest::writeFile(folder.path() / name, kOld);
    }
    grp::platform::FileLock lock;
    grp::platform::FileIdentity identity;
    int error = 0;
    ASSERT_EQ(
        grp::platform::lockExistingFile((folder.path() / locked).string(), lock, identity, error),
        grp::platform::LockTaken::Held);
    OutputFile file;
    ASSERT_TRUE(file.create((folder.path() / "PIC.BMP").string()));
    ASSERT_TRUE(file.write(kNew) && file.finish());
    std::set<std::string> expected = kept;
    expected.insert("PIC.BMP");
    EXPECT_EQ(namesIn(folder.path()), expected);
}

// A temporary is locked from its creation until it has its name: the
// clean-up of another run (here, asked directly) leaves it, and the file
// it becomes is free of the lock.
TEST(OutputFile, ATemporaryIsLockedUntilItHasItsName) {
    TempDir folder;
    OutputFile file;
    ASSERT_TRUE(file.create((folder.path() / "PIC.BMP").string()));
    const std::set<std::string> names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string temporary = *names.begin();
    grp::platform::OutputFolder opened;
    int error = 0;
    ASSERT_TRUE(opened.open(folder.path().string(), error)) << error;
    EXPECT_FALSE(grp::platform::removeUnheldFile(opened, temporary));
    ASSERT_TRUE(file.write(kNew));
    EXPECT_FALSE(grp::platform::removeUnheldFile(opened, temporary));
    ASSERT_TRUE(file.finish()) << file.failure();
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"PIC.BMP"});
    grp::platform::FileLock lock;
    grp::platform::FileIdentity identity;
    EXPECT_EQ(grp::platform::lockExistingFile((folder.path() / "PIC.BMP").string(), lock, identity,
                                              error),
              grp::platform::LockTaken::Held);
    EXPECT_EQ(identity.size, kNew.size());
}

#ifndef _WIN32
// The process's umask while this lives.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { umask(previous); }

  private:
    mode_t previous;
};

struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool writeNew(const fs::path& path) {
    OutputFile file;
    return file.create(path.string()) && file.write(kNew) && file.finish();
}

// A file that replaces another takes its permission bits (not its set-id
// and sticky bits), whatever the umask; a new file, and one that replaces a
// link, gets 0666 less the umask.
TEST(OutputFile, AReplacedFileKeepsItsModeAndANewOneTakesTheUmask) {
    struct Case {
        const char* name;
        mode_t umask;
        std::optional<mode_t> old;  // the mode of the file replaced
        mode_t mode;                // of the file written
        bool link = false;          // the name is a link to a file of mode `old`
    };
    const Case cases[] = {
        {"a new file", 022, std::nullopt, 0644},
        {"a new file under umask 077", 077, std::nullopt, 0600},
        {"a private file stays private", 022, 0600, 0600},
        {"a file its group may read", 077, 0640, 0640},
        {"a file wider than the umask", 022, 0666, 0666},
        {"an executable file", 022, 0755, 0755},
        {"set-id and sticky bits are dropped", 022, 07755, 0755},
        {"a link to a private file: the link's file is new", 022, 0600, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path path = folder.path() / "PIC.BMP", target = folder.path() / "target";
        if (c.old) {
            const fs::path old = c.link ? target : path;
            grptest::writeFile(old, kOld);
            ASSERT_EQ(chmod(old.c_str(), *c.old), 0);
            if (c.link) fs::create_symlink(target, path);
        }
        const ScopedUmask mask(c.umask);
        ASSERT_TRUE(writeNew(path));
        EXPECT_EQ(statOf(path).st_mode & 07777, c.mode);
        EXPECT_EQ(grptest::readFile(path), kNew);
        if (c.link) {
            EXPECT_EQ(statOf(target).st_mode & 07777, *c.old) << "the target is kept";
        }
    }
}

// The owner and group of a replaced file are kept where the process may
// set them (as root here); where it may not, the new file is the writer's,
// and the group's bits, meant for a group it does not have, become those of
// everyone else.
TEST(OutputFile, AReplacedFileKeepsItsOwnerWherePermitted) {
    if (geteuid() != 0) GTEST_SKIP() << "the owner of another user's file is kept by root only";
    constexpr uid_t kNobody = 65534;
    TempDir folder;
    const fs::path path = folder.path() / "PIC.BMP";
    grptest::writeFile(path, kOld);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeNew(path));
    EXPECT_EQ(statOf(path).st_uid, kNobody);
    EXPECT_EQ(statOf(path).st_gid, kNobody);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);

    // Root's file that anyone may write (and its group run), replaced by
    // "nobody" in a folder that anyone may write.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0676), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    const pid_t child = fork();
    if (child == 0) {
        const bool written = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                             setuid(kNobody) == 0 && writeNew(path);
        _exit(written ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(statOf(path).st_uid, kNobody);
    EXPECT_EQ(statOf(path).st_gid, kNobody);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0666u);
    EXPECT_EQ(grptest::readFile(path), kNew);
}

// The files of a held folder are made in the folder opened, whatever its
// path names later: swapped for a link to a decoy between two files, the
// second still lands beside the first; without a hold, each file goes where
// the path leads when it is begun.
TEST(OutputFile, AHeldFolderSwappedForALinkKeepsItsFiles) {
    TempDir root;
    const fs::path out = root.path() / "out", moved = root.path() / "moved",
                   decoy = root.path() / "decoy";
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "not held");
        fs::create_directory(out);
        fs::create_directory(decoy);
        {
            std::optional<grp::HeldFolder> held;
            if (hold) held.emplace((out / "").string());
            ASSERT_TRUE(writeNew(out / "A.BMP"));
            fs::rename(out, moved);
            fs::create_directory_symlink(decoy, out);
            ASSERT_TRUE(writeNew(out / "B.BMP"));
        }
        using Names = std::set<std::string>;
        EXPECT_EQ(namesIn(moved), hold ? (Names{"A.BMP", "B.BMP"}) : (Names{"A.BMP"}));
        EXPECT_EQ(namesIn(decoy), hold ? Names{} : (Names{"B.BMP"}));
        for (const fs::path& folder : {out, moved, decoy}) fs::remove_all(folder);
    }
}

// Memory that runs out while a file is written ends the run at once: the
// message names what the memory was for, the exit status is 1, the file
// written before is kept and the temporary of the one under way is removed.
TEST(OutputFile, MemoryThatRunsOutLeavesTheFilesWrittenAndNoTemporary) {
    if (!grptest::kAddressSpaceCanBeLimited) GTEST_SKIP() << "a sanitizer's build";
    TempDir folder;
    const fs::path messages = folder.path() / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(2);
        grp::endTheRunWhenMemoryRunsOut("test", grp::removeTemporariesOfThisRun);
        if (!writeNew(folder.path() / "A.BMP")) _exit(3);
        OutputFile b;
        if (!b.create((folder.path() / "B.BMP").string()) || !b.write(kNew)) _exit(4);
        // Room for 32 MiB more, and 64 asked for.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32 << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
        const grp::MemoryUse use("a block of the test", 64 << 20);
        const std::vector<std::uint8_t> block(64 << 20);
        _exit(block.empty() ? 6 : 7);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes told = grptest::readFile(messages);
    EXPECT_EQ(std::string(told.begin(), told.end()),
              "error: not enough memory for a block of the test (67108864 bytes)\n");
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"A.BMP", "stderr"}));
    EXPECT_EQ(grptest::readFile(folder.path() / "A.BMP"), kNew);
}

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
