// The reading of archives from streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "grptool/archive/archive_input.h"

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

TEST(ArchiveInput, EmptyStreamGivesAnEmptyArchive) {
    const auto empty = grptool::openArchiveInput("/dev/null");
    ASSERT_TRUE(empty.file) << empty.error;
    EXPECT_EQ(readAll(empty.file.get()), "");
}

}  // namespace
