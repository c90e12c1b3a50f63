// The manifest read back as it was written, names and file names that are
// not UTF-8 included; and every way a manifest can be wrong refused with
// the entry and the field named.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "common/limits.h"
#include "grptool/archive/manifest.h"
#include "grptool/support/grptool_support.h"
#include "support/archive_builder.h"

namespace {

using grptest::Image;
using grptest::Tile;

// Four entries go from an archive on disk through manifestOf to text and back through
// parseManifest. They stand for the hard cases: a name that is not UTF-8, a record shared with
// entry 0, a DCT record and a record too short to read.
TEST(Manifest, ReadsBackWhatItWrites) {
    Image dct{.width = 16, .height = 16, .pixelFormat = 2, .compression = 1};
    // Apart from the two bytes set below, the stream is zeros. manifestOf has to read them out of
    // the tile's own data, as the checks for dctScale 5 and dctVersion 2 show.
    grptest::Bytes stream(40, 0);
    stream[4] = 5;  // scale
    stream[6] = 2;  // version
    dct.tiles.push_back(Tile{.width = 16, .height = 16, .data = stream});
    grptest::TempDir dir;
    const auto path = dir.path() / "A.GRP";
    grptest::writeFile(
        path, grptest::buildArchive({{"\x8A\x47.X", grptest::wholeImage(0, 2, 6, 4).build()},
                                     {"SAME", {}, 0},
                                     {"DCT", dct.build()},
                                     {"CUT", {1, 2, 3}}}));
    // The file stays open to the end of the test, because manifestOf is given it again after
    // loadDirectory has read the directory.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    std::vector<std::uint8_t> buffer(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file.get(), buffer);
    // A null value means that the directory was not loaded. The assertion ends the test before the
    // next statement dereferences it.
    ASSERT_NE(loaded.value(), nullptr);
    const grptool::Manifest written =
        grptool::manifestOf(file.get(), *loaded.value(), "A.GRP",
                            {{"\x8A\x47.BMP", 0x0123456789abcdefu}, {}, {"dct.png", 7}});
    // Asserted, since the checks that follow index the entries up to 3.
    ASSERT_EQ(written.entries.size(), 4u);
    EXPECT_EQ(written.entries[1].sharesRecordWith, 0u);
    EXPECT_EQ(written.entries[2].layout->tiles.at(0).dctScale, 5);
    EXPECT_EQ(written.entries[2].layout->tiles.at(0).dctVersion, 2);
    EXPECT_TRUE(written.entries[3].damage.has_value());

    // From here the manifest exists only as text, so whatever manifestText leaves out or
    // parseManifest misreads shows up as a field that differs.
    std::string error;
    const auto read = grptool::parseManifest(grptool::manifestText(written), false, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->archive, "A.GRP");
    EXPECT_EQ(read->archiveEntries, 4u);
    ASSERT_EQ(read->entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const grptool::ManifestEntry& a = written.entries[i];
        const grptool::ManifestEntry& b = read->entries[i];
        // Adds the entry's index to any failure below, which would otherwise not tell the four
        // rounds apart.
        SCOPED_TRACE(i);
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.storedName, a.storedName);
        // Nothing changed the text between writing and reading, so the name has to count as the
        // stored one, the non-UTF-8 name of entry 0 included.
        EXPECT_FALSE(b.renamed);
        EXPECT_EQ(b.file, a.file);
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.recordHash, a.recordHash);
        EXPECT_EQ(b.sharesRecordWith, a.sharesRecordWith);
        EXPECT_EQ(b.layout, a.layout);
        EXPECT_EQ(b.damage, a.damage);
        // Entry 0's hash starts with a zero digit and is above 2^53, so it would not survive
        // dropped leading zeros or a detour through a double.
        EXPECT_EQ(b.pixelHash, a.pixelHash);
    }
}

// Each line: a manifest (or the entry of one) and what the error says.
TEST(Manifest, WrongManifestsAreRefused) {
    // A header that is right up to the open list of entries. Cases built on it can fail only in
    // their entry; those with a fault in the header spell out the whole manifest.
    const std::string head =
        R"({"format":"grptool-manifest","version":1,"hash":"fnv1a-64","entries":[)";
    const auto with = [&](const std::string& entry) { return head + entry + "]}"; };
    // The text is a std::string because with() returns a temporary, to which a plain pointer would
    // be left dangling.
    struct Case {
        std::string text;
        const char* says;
    };
    // An entry is named by its place, and by its name too once that is known: "entries[0]" without
    // a name, "entries[0] (A)" with one. The first text is 10 characters long, so the parser stops
    // at column 11, just past its end.
    const Case cases[] = {
        {"{\"format\":", "not JSON: parse error at line 1, column 11"},
        {R"({"format":"grptool-list","version":1})", "not a grptool manifest"},
        {R"({"format":"grptool-manifest","version":2,"entries":[]})",
         "the manifest is of version 2; this grptool reads version 1"},
        {R"({"format":"grptool-manifest","version":1,"hash":"md5","entries":[]})",
         "its hashes are md5, and this grptool makes fnv1a-64"},
        {R"({"format":"grptool-manifest","version":1,"entries":{}})", "\"entries\" is not a list"},
        {with(R"({"file":"A.png"})"), "entries[0]: \"name\" is missing"},
        {with(R"({"name":""})"), "entries[0] (): an empty name cannot be stored"},
        {with(R"({"name":"A","storedName":"4"})"),
         "entries[0] (A): \"storedName\" is not bytes in hexadecimal digits"},
        {with(R"({"name":"A","index":-1})"),
         "entries[0] (A): \"index\" is not a whole number from 0 to 65534"},
        {with(R"({"name":"A","recordHash":"12"})"),
         "entries[0] (A): \"recordHash\" is not 16 hexadecimal digits"},
        {with(R"({"name":"A","tiles":[]})"), "entries[0] (A): \"width\" is missing"},
        {with(
             R"({"name":"A","width":4,"height":4,"pixelFormat":1,"compression":0,"tiles":[{"x":0}]})"),
         "entries[0] (A): tiles[0]: \"y\" is missing"},
        {with(
             R"({"name":"A","width":4,"height":4,"pixelFormat":1,"compression":0,"tiles":[],"palette":["12345"]})"),
         "\"palette\" holds a colour that is not 4 hexadecimal digits"},
        {with(R"({"name":"A","file":""})"), "entries[0] (A): \"file\" names no file"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so that a message left by an earlier one cannot satisfy
        // the search.
        std::string error;
        EXPECT_FALSE(grptool::parseManifest(c.text, false, error).has_value()) << c.text;
        // Only a part of the message is looked for; the palette case, for one, leaves out which
        // entry it is.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << "\n" << error;
    }
}

}  // namespace
