// Comparing runs of the extractor into fresh folders (runIntoFreshFolder):
// runs of one archive on different thread counts must be equal.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "extract/graph_extractor.h"
#include "support/archive_builder.h"
#include "support/run_archive.h"

namespace grptest {

inline void expectSameRun(const FolderRun& run, const FolderRun& reference) {
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, reference.err);
    EXPECT_EQ(run.files.size(), reference.files.size());
    for (const auto& [name, bytes] : reference.files) {
        const auto found = run.files.find(name);
        if (found == run.files.end()) {
            ADD_FAILURE() << name << " is missing";
        } else {
            EXPECT_TRUE(found->second == bytes) << name << " differs";
        }
    }
}

// The run on 1 thread against those on 2, 3 and 8.
inline void expectSameOnEveryThreadCount(const Bytes& archive, grp::ImageWriter writer = {}) {
    const FolderRun reference = runIntoFreshFolder(archive, 1, writer);
    for (const unsigned threads : {2U, 3U, 8U}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        expectSameRun(runIntoFreshFolder(archive, threads, writer), reference);
    }
}

}  // namespace grptest
