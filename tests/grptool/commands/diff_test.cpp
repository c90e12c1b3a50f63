// `grptool diff` through the library: the walks in shares of held pictures
// and on several threads give what one walk of each archive gives.
#include "grptool/commands/diff.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/archive_builder.h"

namespace {

using grptest::Image;
using grptest::Tile;

struct Outcome {
    grptool::ExitCode code;
    std::string out, err;
};

// Each call runs a fresh command on the same two files, so two runs differ only in the limit and
// the thread count. The warnings name the archives, so outcomes are comparable only between calls
// with the same dir.
Outcome diff(const grptest::TempDir& dir, std::uint64_t heldPictureBytes, unsigned threads) {
    grptool::DiffCommand command;
    command.archiveA = (dir.path() / "A.GRP").string();
    command.archiveB = (dir.path() / "B.GRP").string();
    command.heldPictureBytes = heldPictureBytes;
    command.threads = threads;
    std::ostringstream out, err;
    const grptool::ExitCode code = grptool::runDiff(command, out, err);
    return {code, out.str(), err.str()};
}

TEST(Diff, EveryJobCountAndEveryShareGiveWhatOneWalkGives) {
    // Pictures over the leftovers of the ones before them, a record shared
    // by entries of other names, a repeated name, damaged entries and
    // entries on one side only, in an order that differs between the two.
    const Image full = grptest::wholeImage(1, 0, 8, 4);
    // Byte 13 is the pixel at column 5, row 1 of the 8 pixel wide picture. HALF covers only 4
    // columns, so this change still shows beside it: the HALF records are equal, yet the pictures
    // decoded from them are not.
    Image changed = full;
    changed.tiles[0].data[13] = 0;
    Image half = full;
    half.tiles = {Tile{.width = 4, .height = 4, .data = grptest::Bytes(16, 7)}};
    Image refused = full;
    // The header now claims nine tiles while the record carries one.
    refused.tileCount = 9;
    Image cut = grptest::wholeImage(1, 2, 8, 4);  // its LZ stream ends early
    cut.tiles[0].data.resize(cut.tiles[0].data.size() / 2);
    const grptest::Bytes rgb = grptest::wholeImage(2, 2, 5, 3).build();

    grptest::TempDir dir;
    // AGAIN has no bytes of its own: the 1 points it at the record of entry 1, HALF.
    grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive({{"FULL", full.build()},
                                                                    {"HALF", half.build()},
                                                                    {"AGAIN", {}, 1},
                                                                    {"DUP", rgb},
                                                                    {"BAD", refused.build()},
                                                                    {"DUP", full.build()},
                                                                    {"HALF2", half.build()},
                                                                    {"OLD", full.build()}}));
    // NEW comes first here, so partners stand at different indexes: FULL is entry 0 in A and entry
    // 1 in B.
    grptest::writeFile(dir.path() / "B.GRP", grptest::buildArchive({{"NEW", rgb},
                                                                    {"FULL", changed.build()},
                                                                    {"HALF", half.build()},
                                                                    {"AGAIN", half.build()},
                                                                    {"DUP", rgb},
                                                                    {"BAD", cut.build()},
                                                                    {"DUP", half.build()},
                                                                    {"HALF2", half.build()}}));
    // This run is checked against fixed values first, so that the comparisons below cannot pass on
    // results that are equal but wrong.
    const Outcome once = diff(dir, grptool::kHeldPictureBytes, 1);
    EXPECT_EQ(once.code, grptool::ExitCode::Differ);
    // Of the seven pairs only the first DUP is the same, a whole picture on both sides. FULL,
    // HALF, AGAIN, BAD, the second DUP and HALF2 differ; OLD and NEW have no partner. The leading
    // line break ties the match to the start of a line.
    EXPECT_NE(once.out.find("\n1 same, 0 same pixels, 6 differ, 1 only in A, 1 only in B\n"),
              std::string::npos)
        << once.out;
    EXPECT_NE(once.err.find("A.GRP: warning: BAD: "), std::string::npos) << once.err;
    EXPECT_NE(once.err.find("B.GRP: warning: BAD: "), std::string::npos) << once.err;
    // The first element has to spell out its type, as the bare braces after it give nothing to
    // deduce one from. A limit of 1 byte is less than any picture here takes.
    for (const auto& [held, threads] : {std::pair<std::uint64_t, unsigned>{1, 1},
                                        {1, 3},
                                        {2000, 1},
                                        {grptool::kHeldPictureBytes, 4}}) {
        SCOPED_TRACE(testing::Message() << held << " bytes held, " << threads << " threads");
        const Outcome run = diff(dir, held, threads);
        EXPECT_EQ(run.code, once.code);
        EXPECT_EQ(run.out, once.out);
        EXPECT_EQ(run.err, once.err);
    }
}

}  // namespace
