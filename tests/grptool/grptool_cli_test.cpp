// Runs of the real grptool (and grp2bmp, for what a full run writes).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive_writer.h"
#include "grptool_support.h"
#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using grptest::quoted;
using grptest::TempDir;
using grptool::Picture;
using grptool::Rgb;

// The arguments are one command line, so a path that may hold spaces has to go through quoted
// first; relative paths are resolved in cwd. The function may share its name with the namespace
// because lookup before :: ignores functions.
grptest::CliResult grptool(const std::string& args, const fs::path& cwd) {
    return grptest::runProgram(GRPTOOL_EXE, args, cwd);
}

// grp2bmp writes next to itself: a copy in `folder` extracts `archive` there.
void runGrp2bmp(const fs::path& archive, const fs::path& folder) {
    // The program runs with `folder` as its working directory, so a relative archive path would be
    // looked up there and not where the test runs.
    fs::copy_file(GRP2BMP_EXE, folder / "grp2bmp");
    // The archive's path is fed to the program on standard input. It is quoted twice, once for the
    // shell's echo and once as part of the single argument after -c. The pipeline's exit code is
    // that of its last command, grp2bmp, and its error output stays free for the message below.
    const auto r = grptest::runProgram(
        "/bin/sh", "-c " + quoted("echo " + quoted(archive.string()) + " | ./grp2bmp >/dev/null"),
        folder);
    // A failed ASSERT leaves only this function, not the calling test, which is why the callers
    // also check how many files they got.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The copy must go before filesIn reads the folder, or it would count as one of the pictures.
    fs::remove(folder / "grp2bmp");
}

// Keyed by bare file name, so two folders can be compared as whole maps, names and bytes at once.
std::map<std::string, grptest::Bytes> filesIn(const fs::path& folder) {
    std::map<std::string, grptest::Bytes> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        files[item.path().filename().string()] = grptest::readFile(item.path());
    }
    return files;
}

// An unreadable file fails the test here but does not end it. The caller gets an empty picture,
// whose size then fails the comparison as well.
Picture readBack(const fs::path& path) {
    std::string error;
    auto picture = grptool::readPicture(path, error);
    EXPECT_TRUE(picture.has_value()) << path << ": " << error;
    return picture.value_or(Picture{});
}

// Colours are compared, not stored bytes, so a paletted picture can equal one without a palette.
// The first difference ends the comparison, so a broken picture gives one message rather than one
// for each pixel.
void expectSamePixels(const Picture& a, const Picture& b, const std::string& what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            ASSERT_EQ(a.colourAt(x, y), b.colourAt(x, y)) << what << " at " << x << ", " << y;
        }
    }
}

// --- a minimal JSON reader for what `list --json` prints -------------------

// A JSON value; vectors, which may hold the type being defined, carry the
// arrays and objects.
struct Json {
    // Tells which of the fields below is filled; the others keep their defaults.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;                            // Array
    std::vector<std::pair<std::string, Json>> members;  // Object

    // Throws for a missing key, which fails the running test, so absent and null stay apart. The
    // reference points into this object and lives no longer than it.
    [[nodiscard]] const Json& at(const std::string& key) const {
        for (const auto& [k, v] : members) {
            if (k == key) return v;
        }
        throw std::out_of_range("no member " + key);
    }
};

// A recursive descent reader: the methods share the cursor i, which only moves forward, so one
// reader gives one document. Malformed text ends in an exception, which the test framework reports
// as a failure.
class JsonReader {
  public:
    explicit JsonReader(std::string text) : s(std::move(text)) {}
    // White space may follow the value, such as a final line break, but nothing else may.
    Json document() {
        Json v = parse();
        skip();
        if (i != s.size()) throw std::runtime_error("trailing text");
        return v;
    }

  private:
    // The cast is needed because isspace is undefined for negative values, which bytes from 0x80
    // up can have as plain char.
    void skip() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Skips white space before the character it takes, so it serves between tokens only; string()
    // reads s directly, to keep the spaces inside a string.
    char next() {
        skip();
        if (i >= s.size()) throw std::runtime_error("unexpected end");
        return s[i++];
    }
    void expect(char c) {
        if (next() != c) throw std::runtime_error(std::string("expected ") + c);
    }
    // Starts at the opening quote, with white space allowed before it, and leaves the cursor after
    // the closing one. A string without an end makes s.at throw.
    std::string string() {
        expect('"');
        std::string out;
        while (s.at(i) != '"') {
            if (s[i] != '\\') {
                out += s[i++];
                continue;
            }
            ++i;
            if (s.at(i) == 'u') {
                const unsigned code = std::stoul(s.substr(i + 1, 4), nullptr, 16);
                // An escape here stands for one raw byte of a name; a larger value would lose its
                // upper bits in the cast to char.
                if (code >= 0x100) throw std::runtime_error("only byte escapes expected");
                out += static_cast<char>(code);
                i += 5;
            } else {
                // The character after the backslash is taken as it stands, which is what an
                // escaped quote or backslash needs.
                out += s[i++];
            }
        }
        ++i;
        return out;
    }
    // Moves the cursor only on a match, so parse can try one word after another from the same
    // place. Near the end of the text compare sees fewer characters and reports a difference.
    bool word(const char* w) {
        if (s.compare(i, std::strlen(w), w) != 0) return false;
        i += std::strlen(w);
        return true;
    }
    // The first character decides the kind. A null needs no action, as v starts out as Null, and
    // whatever fits no other case is tried as a number.
    Json parse() {
        skip();
        Json v;
        const char c = s.at(i);
        if (c == '[') {
            ++i;
            v.kind = Json::Kind::Array;
            skip();
            // An empty array has to be caught here, since the loop below reads a value before it
            // looks for a comma.
            if (s.at(i) == ']') {
                ++i;
                return v;
            }
            do {
                // The next() in the loop's condition takes the comma or, after the last item, the
                // closing bracket, so no further step past the bracket is needed.
                v.items.push_back(parse());
            } while (next() == ',');
        } else if (c == '{') {
            ++i;
            v.kind = Json::Kind::Object;
            do {
                // The key is read in a statement of its own, so that the cursor is past it and the
                // colon before parse() starts on the value. At least one member is expected: a
                // closing brace here makes string() throw.
                std::string key = string();
                expect(':');
                v.members.emplace_back(std::move(key), parse());
            } while (next() == ',');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (word("null")) {
        } else if (word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.kind = Json::Kind::Bool;
        } else {
            std::size_t used = 0;
            v.kind = Json::Kind::Number;
            // stod reports through used how many characters it took, which moves the cursor to the
            // end of the number. It throws if there is no number, so an unknown word ends here
            // too.
            v.number = std::stod(s.substr(i), &used);
            i += used;
        }
        return v;
    }
    std::string s;
    // Index of the next unread character of s.
    std::size_t i = 0;
};

// This and the next helpers report a value of the wrong kind under its key and then return the
// default, so the test goes on to its other checks. A missing key throws.
std::string text(const Json& o, const std::string& key) {
    const Json& v = o.at(key);
    EXPECT_EQ(v.kind, Json::Kind::String) << key;
    return v.text;
}
double number(const Json& o, const std::string& key) {
    const Json& v = o.at(key);
    EXPECT_EQ(v.kind, Json::Kind::Number) << key;
    return v.number;
}
// The member has to be there: a field left out of the output throws and does not pass as null.
bool isNull(const Json& o, const std::string& key) { return o.at(key).kind == Json::Kind::Null; }
bool flag(const Json& o, const std::string& key) {
    const Json& v = o.at(key);
    EXPECT_EQ(v.kind, Json::Kind::Bool) << key;
    return v.boolean;
}

// --- fixtures ------------------------------------------------------------

Picture paletted(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Each channel is a multiple of 8: colour 33 is 8, 216, 24. Red gives the index modulo 32
        // and green the index divided by 8, so all 256 colours differ and a wrong index shows up
        // as a wrong colour.
        p.palette.push_back({static_cast<std::uint8_t>(i * 8 % 256),
                             static_cast<std::uint8_t>((255 - i) & 0xF8),
                             static_cast<std::uint8_t>(i * 3 % 32 * 8)});
    }
    for (std::uint32_t i = 0; i < w * h; ++i)
        p.pixels.push_back(static_cast<std::uint8_t>((i * 7 / 3) % colours));
    return p;
}

// An empty palette means three bytes a pixel. The channels are multiples of 8, so they use only
// the five bits the 15-bit format keeps and can come back exactly. With a width of 41, pixel 100
// is 32, 16, 8.
Picture colour(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) {
        p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(i % 32 * 8),
                                         static_cast<std::uint8_t>(i / w % 32 * 8),
                                         static_cast<std::uint8_t>((i / 3) % 32 * 8)});
    }
    return p;
}

void save(const fs::path& path, const Picture& p) {
    std::string error;
    // Only the exact extension .png gives a PNG; every other name gives a BMP. A failed ASSERT
    // ends save alone, and the test then fails again when the file is used.
    if (path.extension() == ".png") {
        ASSERT_TRUE(grptool::writeWholeFile(path, *grptool::encodePng(p, error), error));
    } else {
        ASSERT_TRUE(grptool::writeWholeFile(path, grptool::encodeBmp(p), error));
    }
}

// --- tests ---------------------------------------------------------------

// Every input kind, packed stored and LZ-coded, comes back pixel for pixel as
// BMP and as PNG; palettes keep their colours.
TEST(PackThenExtract, EveryInputKindComesBackPixelForPixel) {
    // Sizes such as 37x20 and 41x19 leave partial tiles at the edges with --tile 16 (37 is 16 + 16
    // + 5) and BMP rows that need padding. The stems must differ from one another, as an entry is
    // named by the stem and extracted files are looked up by it.
    const std::vector<std::pair<std::string, Picture>> inputs = {
        {"P4.bmp", paletted(37, 20, 16)}, {"P8.bmp", paletted(30, 25, 256)},
        {"RGB.bmp", colour(41, 19)},      {"Q4.png", paletted(20, 20, 11)},
        {"Q8.png", paletted(33, 9, 180)}, {"RGB2.png", colour(64, 70)},
    };
    TempDir dir;
    std::string names;
    for (const auto& [name, picture] : inputs) {
        save(dir.path() / name, picture);
        names += " " + name;
    }
    // Declared as std::string, since the list holds plain character pointers, which could not be
    // joined with + below.
    for (const std::string codec : {"stored", "lz"}) {
        SCOPED_TRACE(codec);
        const auto packed = grptool("pack -o A.GRP --tile 16 --codec " + codec + names, dir.path());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        for (const std::string format : {"", " --png"}) {
            const auto extracted = grptool("extract A.GRP -o out" + format, dir.path());
            ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
            EXPECT_EQ(extracted.out, "6 written, 0 skipped, 0 damaged, into out\n");
            for (const auto& [name, picture] : inputs) {
                const std::string stem = fs::path(name).stem().string();
                const fs::path file =
                    dir.path() / "out" / (stem + (format.empty() ? ".BMP" : ".PNG"));
                expectSamePixels(picture, readBack(file), file.string());
            }
            // Removed so that a file left by one round cannot stand in for one the next round
            // failed to write.
            fs::remove_all(dir.path() / "out");
        }
    }
}

// Earlier entries leave pixels in the canvas that later ones do not cover:
// a 16-colour image nibble-exchanged, bytes of 8-bit and 24-bit images. An
// extraction of chosen entries still decodes every earlier record, and
// writes files equal byte for byte to those of a full grp2bmp run.
TEST(Extract, ChosenEntriesEqualAFullRunWithLeftovers) {
    using grptest::Image;
    using grptest::Tile;
    // At 4 bits a pixel a row of 8 takes 4 bytes, so these 16 bytes fill the whole picture and
    // leave known pixels for the entries after it.
    Image full4{.width = 8, .height = 4, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    full4.tiles.push_back(Tile{.width = 8,
                               .height = 4,
                               .data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x13, 0x57,
                                        0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE}});
    // Eight bytes cover two of the four rows; the other two show what FULL4 left behind.
    Image part4 = full4;
    part4.tiles = {
        Tile{.width = 8, .height = 2, .data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}};
    // The tile covers 4 of the 16 pixels, so the other 12 come from the entry before it, HIDDEN.
    Image part8{.width = 4, .height = 4, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    part8.tiles.push_back(
        Tile{.width = 2, .height = 2, .x = 1, .y = 1, .data = {200, 201, 202, 203}});
    // One pixel of nine is drawn, in two bytes; the other eight are leftovers.
    Image rgb{.width = 3, .height = 3, .pixelFormat = 2};
    rgb.tiles.push_back(Tile{.width = 1, .height = 1, .x = 1, .y = 1, .data = {0xFF, 0x7F}});
    // The order matters: HIDDEN lies between PART4 and PART8 and is not chosen below, so PART8
    // comes out right only if HIDDEN was decoded although no file is written for it.
    const grptest::Bytes archive = grptest::buildArchive({{"FULL4", full4.build()},
                                                          {"PART4", part4.build()},
                                                          {"HIDDEN", full4.build()},
                                                          {"PART8", part8.build()},
                                                          {"RGB", rgb.build()}});

    // Separate folders keep the files of the full run apart from the archive and from grptool's
    // output.
    TempDir full, dir;
    grptest::writeFile(dir.path() / "GRAPH.GRP", archive);
    runGrp2bmp(dir.path() / "GRAPH.GRP", full.path());
    const auto reference = filesIn(full.path());
    ASSERT_EQ(reference.size(), 5u);

    // The names are given in another order than the archive's, PART8 before PART4, while the
    // leftovers depend on the archive's order.
    const auto r = grptool("extract GRAPH.GRP -o chosen PART8 PART4 RGB", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3 written, 0 skipped, 0 damaged, into chosen\n");
    const auto chosen = filesIn(dir.path() / "chosen");
    ASSERT_EQ(chosen.size(), 3u);
    // A file that the full run did not write makes at() throw, so unexpected names fail as well.
    for (const auto& [name, bytes] : chosen) EXPECT_EQ(bytes, reference.at(name)) << name;

    // The same pixels as PNG.
    ASSERT_EQ(grptool("extract GRAPH.GRP -o png --png PART4 RGB", dir.path()).exitCode, 0);
    for (const std::string name : {"PART4", "RGB"}) {
        // PNG and BMP files cannot be equal in their bytes, so the two are compared by pixels.
        expectSamePixels(readBack(full.path() / (name + ".BMP")),
                         readBack(dir.path() / "png" / (name + ".PNG")), name);
    }
}

// The demo archive holds every record kind: grptool writes what grp2bmp
// writes, and its PNG files have the BMP files' pixels.
TEST(Extract, DemoArchiveAsGrp2bmpWritesIt) {
    TempDir full, dir;
    runGrp2bmp(GRPTOOL_DEMO_ARCHIVE, full.path());
    const auto reference = filesIn(full.path());
    ASSERT_EQ(reference.size(), 8u);

    ASSERT_EQ(
        grptool(std::string("extract ") + quoted(GRPTOOL_DEMO_ARCHIVE) + " -o bmp", dir.path())
            .exitCode,
        0);
    // Comparing the maps also catches a file that is missing or one too many.
    EXPECT_EQ(filesIn(dir.path() / "bmp"), reference);

    ASSERT_EQ(grptool(std::string("extract --png ") + quoted(GRPTOOL_DEMO_ARCHIVE) + " -o png",
                      dir.path())
                  .exitCode,
              0);
    for (const auto& [name, bytes] : reference) {
        const std::string stem = fs::path(name).stem().string();
        expectSamePixels(readBack(full.path() / name),
                         readBack(dir.path() / "png" / (stem + ".PNG")), stem);
    }
}

TEST(List, JsonParsesBackWithEveryField) {
    TempDir dir;
    const auto r = grptool(std::string("list --json ") + quoted(GRPTOOL_DEMO_ARCHIVE), dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Parsing to the end also proves that the output is one valid value with nothing after it.
    const Json doc = JsonReader(r.out).document();
    const auto& rows = doc.items;
    ASSERT_EQ(rows.size(), 8u);
    struct Expected {
        const char* name;
        const char* format;
        const char* compression;
    };
    const Expected expected[] = {
        {"TITLE", "4-bit", "stored"}, {"SHAPES", "8-bit", "stored"}, {"SKY", "15-bit", "stored"},
        {"STRIPES", "4-bit", "LZ"},   {"RINGS", "8-bit", "LZ"},      {"SUNSET", "15-bit", "LZ"},
        {"PLASMA", "24-bit", "DCT"},  {"MOSAIC", "15-bit", "LZ"},
    };
    // Offsets and sizes are whole numbers that a double holds exactly, so comparing them with
    // EXPECT_EQ is sound.
    double nextOffset = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        EXPECT_EQ(number(row, "index"), static_cast<double>(i));
        EXPECT_EQ(text(row, "name"), expected[i].name);
        EXPECT_EQ(text(row, "format"), expected[i].format);
        EXPECT_EQ(text(row, "compression"), expected[i].compression);
        EXPECT_GT(number(row, "tiles"), 1);
        EXPECT_FALSE(flag(row, "skipped"));
        EXPECT_TRUE(isNull(row, "damage"));
        // The first record's offset is not checked; it only starts the chain for the rows after
        // it.
        if (i > 0) {
            EXPECT_EQ(number(row, "offset"), nextOffset);  // records follow one another
        }
        nextOffset = number(row, "offset") + number(row, "size");
    }
    // Row 6 is PLASMA, the only 24-bit entry of the eight.
    EXPECT_EQ(number(rows[6], "width"), 208);
    EXPECT_EQ(number(rows[6], "height"), 160);
}

TEST(List, DamagedAndSkippedEntriesAreShown) {
    grptest::Image good{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    good.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    grptest::Image skipped = good;
    // The picture itself is as good as GOOD's; the flag alone makes it count as skipped.
    skipped.skipFlag = 1;
    grptest::Image damaged = good;
    damaged.tileCount = 9;  // a tile table longer than the record
    TempDir dir;
    grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive({{"GOOD", good.build()},
                                                                    {"SKIP", skipped.build()},
                                                                    {"BAD", damaged.build()}}));
    const auto json = grptool("list --json A.GRP", dir.path());
    // Damage in one entry is part of the listing and not an error of the command, so the exit code
    // stays 0.
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto rows = JsonReader(json.out).document().items;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(isNull(rows[0], "damage")) << json.out;
    EXPECT_TRUE(flag(rows[1], "skipped"));
    EXPECT_NE(text(rows[2], "damage").find("tile"), std::string::npos);

    const auto table = grptool("list A.GRP", dir.path());
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find("damaged: tile 1 data at offset"), std::string::npos) << table.out;

    const auto extract = grptool("extract A.GRP -o out", dir.path());
    EXPECT_EQ(extract.exitCode, 0);
    // Each of the three entries falls into one count. The damaged one is also named in a warning
    // on standard error, and the exit code is still 0.
    EXPECT_EQ(extract.out, "1 written, 1 skipped, 1 damaged, into out\n");
    EXPECT_NE(extract.err.find("warning: BAD: "), std::string::npos) << extract.err;
}

TEST(Names, ShiftJisNamesBecomeUtf8FileNames) {
    TempDir dir;
    save(dir.path() / "\xE7\xB5\xB5.png", paletted(4, 2, 4));  // U+7D75, Shift-JIS 8A 47
    ASSERT_EQ(grptool("pack -o A.GRP \xE7\xB5\xB5.png", dir.path()).exitCode, 0);
    const auto raw = grptool("list --json --raw-names A.GRP", dir.path());
    // Raw names are printed byte by byte: 8A is not ASCII and becomes an escape, while 47 is the
    // letter G. Without the option the same entry is printed as plain UTF-8, without escapes.
    EXPECT_NE(raw.out.find("\"name\": \"\\u008aG\""), std::string::npos) << raw.out;
    const auto converted = grptool("list --json A.GRP", dir.path());
    EXPECT_NE(converted.out.find("\"name\": \"\xE7\xB5\xB5\""), std::string::npos) << converted.out;

    ASSERT_EQ(grptool("extract A.GRP -o utf8", dir.path()).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "utf8" / "\xE7\xB5\xB5.BMP"));
    ASSERT_EQ(grptool("extract --raw-names A.GRP -o raw", dir.path()).exitCode, 0);
    // The file's name is the two bytes 8A 47, which are not valid UTF-8, so this needs a file
    // system that takes such bytes in names.
    EXPECT_TRUE(fs::exists(dir.path() / "raw" / "\x8A\x47.BMP"));
    // A name given in UTF-8 chooses the entry.
    ASSERT_EQ(grptool("extract A.GRP -o one \xE7\xB5\xB5", dir.path()).exitCode, 0);
    // The name on the command line is UTF-8 while the archive holds Shift-JIS, so a file is found
    // here only if the two are matched after conversion.
    EXPECT_EQ(filesIn(dir.path() / "one").size(), 1u);
}

TEST(Pack, AppendAddsAndReplacesByName) {
    TempDir dir;
    save(dir.path() / "ONE.bmp", paletted(4, 4, 16));
    save(dir.path() / "TWO.bmp", colour(8, 8));
    ASSERT_EQ(grptool("pack -o A.GRP ONE.bmp TWO.bmp", dir.path()).exitCode, 0);
    fs::create_directory(dir.path() / "new");
    // The folder is no part of the entry's name, so new/ONE.bmp has the same name as the first
    // entry. It has no palette, where the first ONE had 16 colours, so the format tells which of
    // the two is in the archive.
    save(dir.path() / "new" / "ONE.bmp", colour(5, 3));
    save(dir.path() / "THREE.bmp", paletted(6, 2, 200));
    ASSERT_EQ(grptool("pack -o A.GRP --append new/ONE.bmp THREE.bmp", dir.path()).exitCode, 0);
    const auto rows = JsonReader(grptool("list --json A.GRP", dir.path()).out).document().items;
    // Three and not four: ONE was replaced, and THREE was added at the end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(text(rows[0], "name"), "ONE");
    EXPECT_EQ(text(rows[0], "format"), "15-bit");  // replaced in place
    EXPECT_EQ(text(rows[1], "name"), "TWO");
    EXPECT_EQ(text(rows[2], "name"), "THREE");
}

TEST(Cli, ExitCodesAndMessages) {
    TempDir dir;
    save(dir.path() / "a.bmp", paletted(4, 4, 16));
    // The stem has 16 characters, one more than a name may have.
    save(dir.path() / "SIXTEENCHARSLONG.bmp", paletted(4, 4, 16));
    save(dir.path() / "a.b.bmp", paletted(4, 4, 16));
    // Without a palette 400 * 400 pixels take 3 bytes each, 480000 in all, which is more than the
    // canvas of 462848 bytes.
    save(dir.path() / "big.png", colour(400, 400));
    // Three bytes are too few for the archive's 8-byte header and are no picture either, so the
    // file serves both the list and the pack case.
    grptest::writeFile(dir.path() / "junk.grp", {1, 2, 3});
    ASSERT_EQ(grptool("pack -o ok.grp a.bmp", dir.path()).exitCode, 0);
    struct Case {
        const char* args;
        int exitCode;
        const char* inOutput;  // standard output and error together
    };
    // Help ends with 0, a command line that cannot be understood with 2, and a run that fails on
    // its files or names with 1. The cases share one folder, and the last one leaves the out
    // folder checked at the end.
    const Case cases[] = {
        {"--help", 0, "extract"},
        {"pack --help", 0, "--scale"},
        {"", 2, "subcommand"},
        {"frobnicate", 2, "subcommand"},
        {"list", 2, "ARCHIVE"},
        {"pack -o x.grp --tile 7 a.bmp", 2, "--tile"},
        {"pack -o x.grp --codec dct --tile 24 a.bmp", 2, "multiple of 16"},
        {"pack -o x.grp --codec zip a.bmp", 2, "zip"},
        {"pack -o x.grp --scale 300 a.bmp", 2, "--scale"},
        {"pack -o x.grp missing.bmp", 1, "error: missing.bmp: No such file or directory"},
        {"pack -o x.grp SIXTEENCHARSLONG.bmp", 1, "more than the 15"},
        {"pack -o x.grp a.b.bmp", 1, "a.b.bmp: the name \"a.b\" holds a '.'"},
        {"pack -o x.grp big.png", 1,
         "big.png: the 15-bit picture 400x400 needs 480000 bytes of the 462848-byte canvas"},
        {"pack -o x.grp junk.grp", 1, "junk.grp: neither a BMP nor a PNG"},
        {"list /nonexistent/a.grp", 1, "error: /nonexistent/a.grp: "},
        {"list junk.grp", 1, "shorter than its 8-byte header"},
        {"extract ok.grp -o out NOSUCH a", 1, "error: NOSUCH: no such entry in ok.grp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = grptool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Both streams are searched together, so a case need not say where its message goes.
        EXPECT_NE((r.out + r.err).find(c.inOutput), std::string::npos) << r.out << r.err;
    }
    // Every pack case above names x.grp and fails, so none of them may leave an archive behind,
    // not even a partial one.
    EXPECT_FALSE(fs::exists(dir.path() / "x.grp"));
    // The entry that was found is still written.
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "a.BMP"));
}

}  // namespace
