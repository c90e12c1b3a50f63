// Both programs and every grptool command under a limit on their address
// space (`ulimit -v`, which sets RLIMIT_AS for the child), at several
// limits: memory that runs out is an error naming what it was for, with exit
// status 1, never an abort; what was written is whole and no temporary is
// left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bmp/output_file.h"
#include "grptool/support/grptool_support.h"
#include "support/address_space.h"

namespace {

namespace fs = std::filesystem;
using grptest::quoted;
using grptest::TempDir;

// Every file under `folder`, by its path relative to it.
std::map<std::string, grptest::Bytes> treeOf(const fs::path& folder) {
    std::map<std::string, grptest::Bytes> files;
    if (!fs::exists(folder)) return files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files[fs::relative(item.path(), folder).string()] = grptest::readFile(item.path());
        }
    }
    return files;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The command's run into `out` ({out} in the command), in `dir`, with the
// address space limited to `kib` KiB (none for 0).
grptest::CliResult runLimited(const std::string& command, const fs::path& out, const fs::path& dir,
                              std::uint64_t kib) {
    const std::string limit = kib == 0 ? "" : "ulimit -v " + std::to_string(kib) + "; ";
    const std::string line = "ulimit -c 0; " + limit + replaceAll(command, "{out}", out.string());
    return grptest::runProgram("/bin/bash", "-c " + quoted(line), dir);
}

TEST(MemoryLimit, NoRunAbortsAndWhatIsWrittenIsWhole) {
    if (!grptest::kAddressSpaceCanBeLimited) GTEST_SKIP() << "a sanitizer's build";
    TempDir dir;
    const fs::path d = dir.path();
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, d / "DEMO.GRP");
    const std::string g = quoted(GRPTOOL_EXE);
    ASSERT_EQ(grptest::runProgram(GRPTOOL_EXE, "extract DEMO.GRP -o pictures", d).exitCode, 0);

    struct Row {
        std::string command;  // for bash, {out} the folder it writes into
        std::function<void(const fs::path&)> setup = nullptr;  // given {out}
        bool reference = true;  // false: no unlimited run to compare with
    };
    const auto copyDemo = [&](const fs::path& out) {
        fs::create_directories(out);
        fs::copy_file(d / "DEMO.GRP", out / "P.GRP");
    };
    // The runs on every core, and those on 8 threads, start threads that
    // the limits leave no room for: the run goes on with fewer, down to
    // none beside the calling thread.
    const std::vector<Row> rows = {
        {"mkdir -p {out} && cp " + quoted(GRP2BMP_EXE) +
         " {out}/grp2bmp && {out}/grp2bmp DEMO.GRP"},
        {"mkdir -p {out} && cp " + quoted(GRP2BMP_EXE) +
         " {out}/grp2bmp && GRP2BMP_THREADS=8 {out}/grp2bmp DEMO.GRP"},
        {g + " list DEMO.GRP"},
        {g + " list --json DEMO.GRP"},
        {g + " list - <DEMO.GRP"},
        {"cat DEMO.GRP | " + g + " list -"},
        // Refused past 1 GiB: only runs that cannot have that much are made.
        {g + " list /dev/zero", nullptr, false},
        {g + " info DEMO.GRP sky"},
        {g + " info --json DEMO.GRP plasma"},
        {g + " test -j 1 DEMO.GRP"},
        {g + " test DEMO.GRP"},
        {g + " test -j 8 DEMO.GRP"},
        {g + " extract -j 1 DEMO.GRP -o {out}"},
        {g + " extract DEMO.GRP -o {out}"},
        {g + " extract -j 1 --png DEMO.GRP -o {out}"},
        {g + " extract --png DEMO.GRP -o {out}"},
        {"mkdir -p {out} && " + g + " extract -c DEMO.GRP plasma --png >{out}/plasma.png"},
        {g + " gallery -j 1 DEMO.GRP -o {out}"},
        {g + " gallery DEMO.GRP -o {out}"},
        {"mkdir -p {out} && " + g +
         " pack -o {out}/P.GRP pictures/SKY.BMP pictures/PLASMA.BMP pictures/TITLE.BMP"},
        {g + " pack -o {out}/P.GRP --append pictures/SKY.BMP=NEW", copyDemo},
    };
    const std::uint64_t limits[] = {4 << 10, 8 << 10, 16 << 10, 32 << 10, 64 << 10, 200 << 10};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.command);
        const fs::path reference = d / ("reference" + std::to_string(i));
        if (row.setup) row.setup(reference);
        if (row.reference) {
            const auto whole = runLimited(row.command, reference, d, 0);
            ASSERT_EQ(whole.exitCode, 0) << whole.err;
        }
        const auto wholeFiles = treeOf(reference);
        for (const std::uint64_t kib : limits) {
            SCOPED_TRACE("ulimit -v " + std::to_string(kib));
            const fs::path out = d / "limited";
            fs::remove_all(out);
            if (row.setup) row.setup(out);
            const auto before = treeOf(out);
            const auto r = runLimited(row.command, out, d, kib);
            if (r.exitCode == 127 &&
                r.err.find("error while loading shared libraries") != std::string::npos) {
                continue;  // too little to start the dynamically linked program at all
            }
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << '\n' << r.err;
            if (r.exitCode == 1) {
                EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
            }
            for (const auto& [name, bytes] : treeOf(out)) {
                EXPECT_EQ(name.find(grp::OutputFile::kTemporaryMark), std::string::npos)
                    << "a temporary is left: " << name;
                if (name == "grp2bmp" ||
                    name.find(grp::OutputFile::kTemporaryMark) != std::string::npos) {
                    continue;
                }
                // Whole, or as it was; the picture of standard output whole
                // or nothing.
                const bool kept = before.contains(name) && before.at(name) == bytes;
                const bool empty = bytes.empty() && name == "plasma.png";
                ASSERT_TRUE(wholeFiles.contains(name)) << name;
                EXPECT_TRUE(kept || empty || bytes == wholeFiles.at(name))
                    << name << " is not whole";
            }
        }
    }
}

}  // namespace
