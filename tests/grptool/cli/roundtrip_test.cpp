// The modders' round trip through the real program: extract (or gallery)
// with a manifest, edit, pack --manifest; pack --append replacing an entry
// in a record of its kind; --dry-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/le_write.h"
#include "grptool/archive/archive_writer.h"
#include "grptool/support/grptool_support.h"
#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bytes;
using grptest::Image;
using grptest::quoted;
using grptest::TempDir;
using grptest::Tile;
using grptool::Picture;
using Json = nlohmann::json;

grptest::CliResult grptool(const std::string& args, const fs::path& cwd) {
    return grptest::runProgram(GRPTOOL_EXE, args, cwd);
}

// --- fixtures ---------------------------------------------------------------

// Entries of every record kind: 8-bit stored under a dotted name, an LZ
// tile over its leftovers, 4-bit entries of no width and of odd widths (a
// tile a pixel narrower than the picture, and one a pixel wider), 255 tiles
// on 3 streams, an entry sharing an earlier one's record over other
// leftovers, two entries of one name (15-bit stored, and LZ under
// compression byte 0x80), a Shift-JIS name, a skipped record and DCT.
std::vector<grptest::Entry> everyKind() {
    Image hole{.width = 12,
               .height = 8,
               .pixelFormat = 1,
               .compression = 2,
               .palette = grptest::greyPalette(256)};
    hole.tiles.push_back(Tile{.width = 6,
                              .height = 4,
                              .x = 3,
                              .y = 2,
                              .data = grptest::lzLiterals(grptest::counting(24, 100))});
    Image empty4{.width = 0, .height = 5, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    Image wide4{.width = 9,
                .height = 4,
                .pixelFormat = 0,
                .compression = 2,
                .palette = grptest::greyPalette(16)};
    Bytes pixels;
    for (int i = 0; i < 20; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(i % 5 == 4 ? i & 0x0F : i * 0x37));
    }
    wide4.tiles.push_back(Tile{.width = 10, .height = 4, .data = grptest::lzLiterals(pixels)});
    // 255 tiles of 4x4 on a 68x60 picture, tile i reading stream i % 3: the
    // table ends at 4096, the palette at 4608, then the three streams.
    Image many{.width = 68, .height = 60, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    for (std::uint16_t i = 0; i < 255; ++i) {
        Tile t{.width = 4,
               .height = 4,
               .x = static_cast<std::uint16_t>(4 * (i % 17)),
               .y = static_cast<std::uint16_t>(4 * (i / 17))};
        if (i < 3) {
            t.data = grptest::counting(16, static_cast<std::uint8_t>(40 * i));
        } else {
            t.dataOffset = 4608 + 16 * (i % 3);
        }
        many.tiles.push_back(t);
    }
    Image skipped = grptest::wholeImage(1, 0, 4, 4);
    skipped.skipFlag = 1;
    Picture smooth{40, 24, {}, {}};
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            smooth.pixels.insert(smooth.pixels.end(), {static_cast<std::uint8_t>(60 + 4 * x),
                                                       static_cast<std::uint8_t>(40 + 6 * y),
                                                       static_cast<std::uint8_t>(200 - 3 * x)});
        }
    }
    std::string error;
    const auto dct = grptool::buildRecord(smooth, {grptool::Codec::Dct, 2, 16}, error);
    return {{"LEFT.OVER", grptest::wholeImage(1, 0, 12, 8).build()},
            {"HOLE", hole.build()},
            {"EMPTY", empty4.build()},
            {"ODD4", grptest::wholeImage(0, 0, 7, 5).build()},
            {"WIDE4", wide4.build()},
            {"MANY", many.build()},
            {"SHARED", {}, 1},
            {"DUP", grptest::wholeImage(2, 0, 5, 3).build()},
            {"DUP", grptest::wholeImage(2, 0x80, 6, 2, 9).build()},
            {"\x8A\x47", grptest::wholeImage(0, 2, 6, 4).build()},
            {"SKIP", skipped.build()},
            {"PHOTO", dct.value()}};
}

// The same entries with their records out of directory order and gaps
// between them: the records in reverse order, each once, after 3 bytes.
Bytes scattered(const std::vector<grptest::Entry>& entries) {
    Bytes directory(8 + 12 * entries.size());
    std::vector<std::size_t> nameAt;
    for (const grptest::Entry& e : entries) {
        nameAt.push_back(directory.size());
        directory.insert(directory.end(), e.name.begin(), e.name.end());
        directory.push_back(0);
    }
    grp::put24le(directory, 0, static_cast<std::uint32_t>(directory.size()));
    grp::put16le(directory, 4, static_cast<std::uint32_t>(entries.size()));
    Bytes archive = directory;
    archive.insert(archive.end(), {0xEE, 0xEE, 0xEE});
    std::vector<std::size_t> offset(entries.size());
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].sameRecordAs) continue;
        offset[i] = archive.size();
        grptest::append(archive, entries[i].record);
        archive.push_back(0xEE);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t owner = entries[i].sameRecordAs.value_or(i);
        grp::put16le(archive, grptest::entryOffset(i), static_cast<std::uint32_t>(nameAt[i]));
        grp::put24le(archive, grptest::entryOffset(i) + 4,
                     static_cast<std::uint32_t>(entries[owner].record.size()));
        grp::put32le(archive, grptest::entryOffset(i) + 8,
                     static_cast<std::uint32_t>(offset[owner]));
    }
    return archive;
}

// Each entry's name and record, and which earlier entry's record it is.
struct Records {
    std::vector<std::pair<std::string, Bytes>> entries;
    std::vector<std::size_t> sameAs;
    friend bool operator==(const Records&, const Records&) = default;
};

Records recordsOf(const fs::path& path) {
    std::string error;
    const auto bytes = std::make_shared<const Bytes>(grptest::readFile(path));
    const auto entries = grptool::readArchiveEntries(bytes, error);
    EXPECT_TRUE(entries.has_value()) << path << ": " << error;
    Records records;
    for (std::size_t i = 0; entries && i < entries->size(); ++i) {
        const grptool::RecordBytes& r = (*entries)[i].record;
        records.entries.emplace_back((*entries)[i].storedName,
                                     Bytes(r.bytes().begin(), r.bytes().end()));
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j) {
            if ((*entries)[j].record.sameRecord(r)) {
                first = j;
                break;
            }
        }
        records.sameAs.push_back(first);
    }
    return records;
}

// The picture files under `folder` (the manifest and the gallery's page and
// thumbnails left out), by their path relative to it.
std::map<std::string, Bytes> picturesIn(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string relative = item.path().lexically_relative(folder).string();
        const std::string ext = item.path().extension().string();
        if (!item.is_regular_file() || relative.rfind("thumbs/", 0) == 0 ||
            (ext != ".png" && ext != ".BMP")) {
            continue;
        }
        files[relative] = grptest::readFile(item.path());
    }
    return files;
}

Picture readPicture(const fs::path& path) {
    std::string error;
    auto picture = grptool::readPicture(path, error);
    EXPECT_TRUE(picture.has_value()) << path << ": " << error;
    return picture.value_or(Picture{});
}

void savePicture(const fs::path& path, const Picture& picture) {
    std::string error;
    const auto bytes = path.extension() == ".png" ? grptool::encodePng(picture, error)
                                                  : grptool::encodeBmp(picture);
    ASSERT_TRUE(bytes.has_value()) << error;
    ASSERT_TRUE(grptool::writeWholeFile(path, *bytes, error)) << error;
}

// One covered pixel of a picture changed: its palette index moved on by
// one, or its red component.
void editPicture(const fs::path& path, std::uint32_t x, std::uint32_t y) {
    Picture p = readPicture(path);
    const std::size_t at = std::size_t{y} * p.width + x;
    if (p.paletted()) {
        p.pixels[at] = static_cast<std::uint8_t>((p.pixels[at] + 1) % p.palette.size());
    } else {
        p.pixels[3 * at] = static_cast<std::uint8_t>(p.pixels[3 * at] ^ 0x80);
    }
    savePicture(path, p);
}

Json readJson(const fs::path& path) {
    const Bytes bytes = grptest::readFile(path);
    return Json::parse(bytes.begin(), bytes.end());
}

void writeJson(const fs::path& path, const Json& json) {
    const std::string text = json.dump();
    grptest::writeFile(path, Bytes(text.begin(), text.end()));
}

// --- the round trip ---------------------------------------------------------

struct RoundTrip {
    const char* name;
    std::string archive;     // in the test's folder
    const char* extraction;  // the command and its options, ARCHIVE and -o DIR follow
    const char* dct;         // the picture file of the DCT entry, compared by PSNR
    const char* edited;      // a picture file to edit, and the entry it is
    std::uint32_t editedEntry;
    bool inOrder;  // records in directory order without gaps: the same bytes back
};

// Extract with a manifest, then rebuild: with --base the original archive
// (or, where its records are scattered, every record and every sharing);
// without it archives whose extraction writes the same files (the DCT
// picture within 35 dB). One picture edited changes its record alone.
TEST(Manifest, RoundTripGivesBackTheArchive) {
    TempDir dir;
    grptest::writeFile(dir.path() / "KINDS.GRP", grptest::buildArchive(everyKind()));
    grptest::writeFile(dir.path() / "SCATTER.GRP", scattered(everyKind()));
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    const RoundTrip cases[] = {
        {"KindsAsBmp", "KINDS.GRP", "extract -j 3", "PHOTO.BMP", "ODD4.BMP", 3, true},
        {"KindsAsPng", "KINDS.GRP", "extract --png", "PHOTO.png", "MANY.png", 5, true},
        {"KindsRawNames", "KINDS.GRP", "extract --raw-names", "PHOTO.BMP", "\x8A\x47.BMP", 9, true},
        {"KindsGallery", "KINDS.GRP", "gallery", "pictures/0011-PHOTO.png",
         "pictures/0003-ODD4.png", 3, true},
        {"Scattered", "SCATTER.GRP", "extract --png", "PHOTO.png", "WIDE4.png", 4, false},
        {"Demo", "DEMO.GRP", "extract --png", "PLASMA.png", "TITLE.png", 0, true},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"x", "y", "z"}) fs::remove_all(dir.path() / folder);
        const std::string extract = std::string(c.extraction) + " " + c.archive + " --manifest -o ";
        const auto first = grptool(extract + "x", dir.path());
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const Records original = recordsOf(dir.path() / c.archive);

        // With --base: the records as they were.
        const auto kept = grptool(
            "pack --manifest x/grptool-manifest.json -o K.GRP --base " + c.archive, dir.path());
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        if (c.inOrder) {
            EXPECT_EQ(grptest::readFile(dir.path() / "K.GRP"),
                      grptest::readFile(dir.path() / c.archive));
        }
        EXPECT_EQ(recordsOf(dir.path() / "K.GRP"), original);

        // Without it: the same files.
        const auto rebuilt =
            grptool("pack --manifest x/grptool-manifest.json -o R.GRP", dir.path());
        ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
        ASSERT_EQ(
            grptool(std::string(c.extraction) + " R.GRP --manifest -o y", dir.path()).exitCode, 0);
        const auto before = picturesIn(dir.path() / "x"), after = picturesIn(dir.path() / "y");
        ASSERT_EQ(before.size(), after.size());
        for (const auto& [name, bytes] : before) {
            ASSERT_EQ(after.count(name), 1u) << name;
            if (name != c.dct) {
                EXPECT_EQ(after.at(name), bytes) << name;
            } else {
                EXPECT_GE(grptest::psnr(readPicture(dir.path() / "x" / name),
                                        readPicture(dir.path() / "y" / name)),
                          35.0);
            }
        }

        // One picture edited: its record, and no other, changes.
        editPicture(dir.path() / "x" / c.edited, 0, 0);
        const auto edited = grptool(
            "pack --manifest x/grptool-manifest.json -o E.GRP -v --base " + c.archive, dir.path());
        ASSERT_EQ(edited.exitCode, 0) << edited.err;
        EXPECT_NE(
            edited.out.find(std::string("#").append(std::to_string(c.editedEntry)).append(" ")),
            std::string::npos);
        EXPECT_NE(edited.out.find(": re-encoded (its picture differs"), std::string::npos)
            << edited.out;
        const Records after1 = recordsOf(dir.path() / "E.GRP");
        ASSERT_EQ(after1.entries.size(), original.entries.size());
        for (std::size_t i = 0; i < original.entries.size(); ++i) {
            EXPECT_EQ(after1.entries[i] == original.entries[i], i != c.editedEntry)
                << "entry " << i;
        }
        // diff names it: the only entry of other bytes whose pixels differ
        // (a later one may show other leftovers from the same record).
        const auto compared = grptool("diff --json " + c.archive + " E.GRP", dir.path());
        ASSERT_EQ(compared.exitCode, 1) << compared.err;
        const Json rows = Json::parse(compared.out)["entries"];
        for (const Json& row : rows) {
            const bool isEdited = row["a"] == c.editedEntry;
            EXPECT_EQ(row["sameBytes"], !isEdited) << row.dump();
            if (isEdited) {
                EXPECT_EQ(row["result"], "differ") << row.dump();
            }
        }
    }
}

// An edit where no tile covers the picture cannot go into its record: what
// shows there is the picture before it. Told, and the record kept.
TEST(Manifest, EditOutsideEveryTileIsTold) {
    TempDir dir;
    grptest::writeFile(dir.path() / "KINDS.GRP", grptest::buildArchive(everyKind()));
    ASSERT_EQ(grptool("extract --png KINDS.GRP --manifest -o x", dir.path()).exitCode, 0);
    editPicture(dir.path() / "x" / "HOLE.png", 0, 0);  // its tile begins at (3, 2)
    const auto r =
        grptool("pack --manifest x/grptool-manifest.json -o N.GRP -v --base KINDS.GRP", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("#1 HOLE: kept (its picture differs only where no tile covers it)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err,
              "warning: x/grptool-manifest.json: entries[1] (HOLE): its picture differs only where "
              "no tile covers it, which shows what the picture before it leaves; its record stays "
              "as it was\n");
    EXPECT_EQ(grptest::readFile(dir.path() / "N.GRP"), grptest::readFile(dir.path() / "KINDS.GRP"));
}

// --- editing the manifest ---------------------------------------------------

struct ManifestEdit {
    const char* name;
    std::function<void(Json&)> edit;
    int exitCode;
    const char* inOutput;            // standard output and error together
    std::vector<std::string> names;  // the entries of the archive written
};

// Each edit of the demo archive's manifest, rebuilt with --base: the
// archive written, or the error and nothing written.
TEST(Manifest, EditsOfTheManifestEditTheArchive) {
    TempDir dir;
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    ASSERT_EQ(grptool("extract --png DEMO.GRP --manifest -o x", dir.path()).exitCode, 0);
    const Json manifest = readJson(dir.path() / "x" / "grptool-manifest.json");
    const Records original = recordsOf(dir.path() / "DEMO.GRP");
    const std::vector<std::string> demo = {"TITLE", "SHAPES", "SKY",    "STRIPES",
                                           "RINGS", "SUNSET", "PLASMA", "MOSAIC"};
    auto entries = [](Json& m) -> Json& { return m["entries"]; };
    // TITLE with the colour of its first pixel made one its palette lacks.
    Picture offPalette = readPicture(dir.path() / "x" / "TITLE.png");
    offPalette.palette[offPalette.pixels[0]] = {8, 16, 24};
    savePicture(dir.path() / "x" / "OFF.png", offPalette);
    const ManifestEdit cases[] = {
        {"Untouched", [](Json&) {}, 0, "8 entries: 8 kept, 0 re-encoded", demo},
        {"Removed",
         [&](Json& m) { entries(m).erase(2); },
         0,
         "#2 SKY: removed",
         {"TITLE", "SHAPES", "STRIPES", "RINGS", "SUNSET", "PLASMA", "MOSAIC"}},
        {"Renamed",
         [&](Json& m) { entries(m)[1]["name"] = "FORMS.V2"; },
         0,
         "#1 FORMS.V2: kept, renamed from SHAPES",
         {"TITLE", "FORMS.V2", "SKY", "STRIPES", "RINGS", "SUNSET", "PLASMA", "MOSAIC"}},
        {"Moved",
         [&](Json& m) {
             Json last = entries(m)[7];
             entries(m).erase(7);
             entries(m).insert(entries(m).begin(), last);
         },
         0,
         "#0 MOSAIC: kept, moved from #7",
         {"MOSAIC", "TITLE", "SHAPES", "SKY", "STRIPES", "RINGS", "SUNSET", "PLASMA"}},
        {"AddedByHand",
         [&](Json& m) {
             entries(m).push_back({{"name", "EXTRA"}, {"file", "SKY.png"}});
         },
         0,
         "#8 EXTRA: added (15-bit lz, 1 tile)",
         {"TITLE", "SHAPES", "SKY", "STRIPES", "RINGS", "SUNSET", "PLASMA", "MOSAIC", "EXTRA"}},
        {"PointedAtAnotherFile",
         [&](Json& m) { entries(m)[0]["file"] = "OFF.png"; },
         1,
         "entries[0] (TITLE): 1 colour of the picture is not in its 16-colour palette; "
         "--nearest-colours maps them to the nearest",
         {}},
        {"NameTooLong",
         [&](Json& m) { entries(m)[3]["name"] = "STRIPES-AND-MORE"; },
         1,
         "entries[3] (STRIPES-AND-MORE): the name \"STRIPES-AND-MORE\" takes 16 bytes as "
         "Shift-JIS, more than the 15 an entry name holds",
         {}},
        {"NameNotShiftJis",
         [&](Json& m) { entries(m)[3]["name"] = "\xC3\xA9t\xC3\xA9"; },
         1,
         "holds U+00E9 \"\xC3\xA9\", which Shift-JIS cannot write",
         {}},
        {"MissingFile",
         [&](Json& m) { entries(m)[4]["file"] = "GONE.png"; },
         1,
         "entries[4] (RINGS): x/GONE.png: No such file or directory",
         {}},
        {"FileOutsideTheFolder",
         [&](Json& m) { entries(m)[4]["file"] = "../DEMO.GRP"; },
         1,
         "entries[4] (RINGS): the file \"../DEMO.GRP\" lies outside the manifest's folder",
         {}},
        {"OtherVersion",
         [](Json& m) { m["version"] = 2; },
         1,
         "x/grptool-manifest.json: the manifest is of version 2; this grptool reads version 1",
         {}},
        {"BadTile",
         [&](Json& m) { entries(m)[2]["tiles"][0]["width"] = -4; },
         1,
         "entries[2] (SKY): tiles[0]: \"width\" is not a whole number from 0 to 65535",
         {}},
    };
    for (const ManifestEdit& c : cases) {
        SCOPED_TRACE(c.name);
        Json edited = manifest;
        c.edit(edited);
        writeJson(dir.path() / "x" / "grptool-manifest.json", edited);
        fs::remove(dir.path() / "N.GRP");
        const auto r = grptool(
            "pack --manifest x/grptool-manifest.json -o N.GRP -v --base DEMO.GRP", dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.inOutput), std::string::npos) << r.out << r.err;
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(dir.path() / "N.GRP"));
            continue;
        }
        const Records records = recordsOf(dir.path() / "N.GRP");
        std::vector<std::string> names;
        for (const auto& [name, record] : records.entries) {
            names.push_back(name);
            // Every entry that was there keeps its record.
            for (const auto& [was, bytes] : original.entries) {
                if (was == name || (name == "FORMS.V2" && was == "SHAPES")) {
                    EXPECT_EQ(record, bytes) << name;
                }
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// --- replacing one entry ----------------------------------------------------

// What the user's report met: a picture put back with --append keeps its
// entry's record kind, tiles and palette, and an unedited one leaves the
// archive as it was; dotted names and names in another case replace their
// entry; colours outside the palette are counted, or mapped on request.
TEST(PackAppend, ReplacingAnEntryKeepsItsKind) {
    TempDir dir;
    std::vector<grptest::Entry> entries = everyKind();
    entries.push_back({"SHA.ES", grptest::wholeImage(0, 0, 8, 4).build()});
    grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive(entries));
    ASSERT_EQ(grptool("extract --png A.GRP -o x", dir.path()).exitCode, 0);
    const Records original = recordsOf(dir.path() / "A.GRP");

    // Unedited: nothing changes.
    const auto same = grptool("pack --append -o A.GRP x/MANY.png x/SHA.png", dir.path());
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("#5 MANY: kept (the picture is what the entry shows)"),
              std::string::npos)
        << same.out;
    EXPECT_EQ(recordsOf(dir.path() / "A.GRP"), original);

    // Edited, under a dotted name and in another case: the same kind.
    editPicture(dir.path() / "x" / "MANY.png", 1, 1);
    editPicture(dir.path() / "x" / "SHA.png", 0, 0);
    fs::rename(dir.path() / "x" / "MANY.png", dir.path() / "x" / "many.png");
    const auto replaced =
        grptool("pack --append -o A.GRP x/many.png=many x/SHA.png=SHA.ES", dir.path());
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_NE(replaced.out.find("#5 MANY: re-encoded (as its record was: 8-bit stored, 255 tiles, "
                                "its palette)"),
              std::string::npos)
        << replaced.out;
    const Records after = recordsOf(dir.path() / "A.GRP");
    ASSERT_EQ(after.entries.size(), original.entries.size());
    for (std::size_t i = 0; i < after.entries.size(); ++i) {
        EXPECT_EQ(after.entries[i].first, original.entries[i].first);
        EXPECT_EQ(after.entries[i].second == original.entries[i].second, i != 5 && i != 12) << i;
        // Stored pixels in the same tiles: MANY's edited tile no longer
        // shows what the others on its stream show, and gets a stream (of
        // 16 bytes) of its own; they share theirs still.
        EXPECT_EQ(after.entries[i].second.size(),
                  original.entries[i].second.size() + (i == 5 ? 16 : 0))
            << i;
    }
    ASSERT_EQ(grptool("extract --png A.GRP -o y MANY SHA", dir.path()).exitCode, 0);
    EXPECT_EQ(grptest::readFile(dir.path() / "y" / "MANY.png"),
              grptest::readFile(dir.path() / "x" / "many.png"));
    EXPECT_EQ(grptest::readFile(dir.path() / "y" / "SHA.png"),
              grptest::readFile(dir.path() / "x" / "SHA.png"));

    // Colours that the palette lacks: counted, or mapped to the nearest.
    // ODD4's palette is grey: red is not in it.
    const Picture odd = readPicture(dir.path() / "x" / "ODD4.png");
    Picture colour{odd.width, odd.height, {}, {}};
    for (std::uint32_t i = 0; i < odd.width * odd.height; ++i) {
        colour.pixels.insert(colour.pixels.end(),
                             {static_cast<std::uint8_t>(i % 3 == 0 ? 248 : 0), 0, 0});
    }
    savePicture(dir.path() / "x" / "ODD4.png", colour);
    const auto refused = grptool("pack --append -o A.GRP x/ODD4.png", dir.path());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("error: x/ODD4.png: the entry ODD4: 1 colour of the picture is "
                               "not in its 16-colour palette; --nearest-colours maps them"),
              std::string::npos)
        << refused.err;
    const auto mapped = grptool("pack --append --nearest-colours -o A.GRP x/ODD4.png", dir.path());
    EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
    EXPECT_NE(mapped.err.find("warning: x/ODD4.png: 1 colour outside the entry's palette mapped"),
              std::string::npos)
        << mapped.err;

    // --new-kind: the picture's own kind (4-bit LZ), under --codec.
    const auto own = grptool("pack --append --new-kind --codec lz -o A.GRP x/SHA.png", dir.path());
    EXPECT_NE(own.out.find("re-encoded (as a record of its own kind: 4-bit lz, 1 tile)"),
              std::string::npos)
        << own.out;
}

// --dry-run tells what would become of every entry and writes nothing.
TEST(PackDryRun, TellsAndWritesNothing) {
    TempDir dir;
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    ASSERT_EQ(grptool("extract --png DEMO.GRP --manifest -o x", dir.path()).exitCode, 0);
    const Bytes demo = grptest::readFile(dir.path() / "DEMO.GRP");
    editPicture(dir.path() / "x" / "SKY.png", 3, 3);
    const auto rebuild = grptool(
        "pack --manifest x/grptool-manifest.json --base DEMO.GRP -o NEW.GRP --dry-run", dir.path());
    EXPECT_EQ(rebuild.exitCode, 0) << rebuild.err;
    EXPECT_NE(
        rebuild.out.find("#2 SKY: re-encoded (its picture differs; 15-bit stored, 8 tiles)\n"),
        std::string::npos)
        << rebuild.out;
    EXPECT_NE(rebuild.out.find("8 entries: 7 kept, 1 re-encoded, 0 added, 0 removed, 0 renamed, "
                               "0 moved; nothing written (--dry-run)\n"),
              std::string::npos)
        << rebuild.out;
    const auto append =
        grptool("pack --append -o DEMO.GRP x/SKY.png x/SUNSET.png=NEW --dry-run", dir.path());
    EXPECT_EQ(append.exitCode, 0) << append.err;
    EXPECT_NE(append.out.find("#8 NEW: added (15-bit lz, 1 tile)\n"), std::string::npos)
        << append.out;
    EXPECT_FALSE(fs::exists(dir.path() / "NEW.GRP"));
    EXPECT_EQ(grptest::readFile(dir.path() / "DEMO.GRP"), demo);
    for (const auto& item : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(item.path().filename().string().find(".grp2bmp-tmp-"), std::string::npos);
    }
}

}  // namespace
