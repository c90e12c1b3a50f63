#include "grptool/commands/diff.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <streambuf>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/limits.h"
#include "common/printable.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/display_text.h"
#include "grptool/text/json_text.h"
#include "grptool/text/names.h"
#include "grptool/text/null_buffer.h"

namespace grptool {
namespace {

using std::to_string;
using Json = nlohmann::ordered_json;

// A colour as a picture's file shows it: 0xRRGGBB.
using Colour = std::uint32_t;

constexpr Colour colourOf(grp::Bgr c) {
    return (Colour{c.red} << 16) | (Colour{c.green} << 8) | c.blue;
}

// The colours of a 16- or 256-colour image's palette as its file shows
// them; entries past the image's palette stay black (no pixel names them).
std::array<Colour, 256> paletteColours(const grp::FinishedImage& image) {
    std::array<Colour, 256> colours{};
    const int count = std::clamp(image.colours, 0, 256);
    for (int i = 0; i < count; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i);
        colours[static_cast<std::size_t>(i)] = colourOf(grp::expandColor15(
            image.palette.u8(at).value_or(0), image.palette.u8(at + 1).value_or(0)));
    }
    return colours;
}

// A picture as extraction hands it to its writer, a 16-colour canvas already
// nibble-exchanged (the left pixel of a pair in the high nibble): the rows
// its file is made of. `bytes` holds canvasImageBytes(layout, width, height).
struct PictureView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    grp::CanvasLayout layout = grp::CanvasLayout::Rgb24;
    std::span<const std::uint8_t> bytes;
    const std::array<Colour, 256>* colours = nullptr;  // for 16 and 256 colours

    [[nodiscard]] std::uint64_t rowBytes() const { return grp::canvasRowBytes(layout, width); }
    [[nodiscard]] std::span<const std::uint8_t> row(std::uint32_t y) const {
        const auto stride = static_cast<std::size_t>(rowBytes());
        return bytes.subspan(stride * y, stride);
    }
    [[nodiscard]] Colour at(std::uint32_t x, std::uint32_t y) const {
        const std::span<const std::uint8_t> r = row(y);
        switch (layout) {
            case grp::CanvasLayout::Nibbles4: {
                const std::uint8_t pair = r[x / 2];
                return (*colours)[x % 2 == 0 ? pair >> 4 : pair & 0x0F];
            }
            case grp::CanvasLayout::Bytes8: return (*colours)[r[x]];
            case grp::CanvasLayout::Rgb24: {
                const std::size_t i = 3 * std::size_t{x};
                return colourOf(grp::Bgr{r[i], r[i + 1], r[i + 2]});
            }
        }
        return 0;
    }
};

// An image of A kept, as its writer got it, until B's is compared with it.
struct HeldPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    grp::CanvasLayout layout = grp::CanvasLayout::Rgb24;
    std::array<Colour, 256> colours{};
    std::vector<std::uint8_t> bytes;

    [[nodiscard]] PictureView view() const { return {width, height, layout, bytes, &colours}; }
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The pixels that differ between two pictures, over the rectangle that
// holds both from their top left corners: a pixel inside one picture only
// differs, as does every pixel of a picture compared with none.
struct Difference {
    std::uint64_t pixels = 0;
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // the box, right and bottom past it

    void add(std::uint32_t x, std::uint32_t y) {
        if (pixels++ == 0) {
            left = x, top = y, right = x + 1, bottom = y + 1;
            return;
        }
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
    }
};

Difference compare(const PictureView* a, const PictureView* b) {
    Difference difference;
    const std::uint32_t wa = a ? a->width : 0, ha = a ? a->height : 0;
    const std::uint32_t wb = b ? b->width : 0, hb = b ? b->height : 0;
    // Rows of the same bytes in the same layout and palette hold the same
    // pixels, and are passed over whole.
    const bool sameRows = a && b && wa == wb && a->layout == b->layout &&
                          (a->layout == grp::CanvasLayout::Rgb24 || *a->colours == *b->colours);
    const std::uint32_t width = std::max(wa, wb), height = std::max(ha, hb);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (sameRows && y < ha && y < hb && std::ranges::equal(a->row(y), b->row(y))) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool inA = x < wa && y < ha, inB = x < wb && y < hb;
            if (inA != inB || (inA && a->at(x, y) != b->at(x, y))) difference.add(x, y);
        }
    }
    return difference;
}

// What a row of the comparison comes to.
enum class Result : std::uint8_t { Same, SamePixels, Differ, OnlyInA, OnlyInB };

// One row of the comparison: an entry of both archives, or of one.
struct Pair {
    std::optional<std::uint32_t> a, b;  // the entry's index in each archive
    std::string name;                   // as `list` shows it
    bool sameBytes = false;             // both records read, and the same bytes
    std::uint64_t heldBytes = 0;        // what holding A's picture takes
    // Set by the walks: each side's picture (none when extraction writes
    // none), and how B's differs from A's.
    std::optional<Size> pictureA, pictureB;
    Difference difference;

    [[nodiscard]] Result result() const {
        if (!b) return Result::OnlyInA;
        if (!a) return Result::OnlyInB;
        if (pictureA != pictureB || difference.pixels != 0) return Result::Differ;
        return sameBytes ? Result::Same : Result::SamePixels;
    }
};

// Writes through to `target`, each line led by `prefix`: the warnings of one
// archive's walk, told apart from the other's.
class LinePrefixBuffer final : public std::streambuf {
  public:
    LinePrefixBuffer(std::streambuf* target, std::string prefix)
        : target(target), prefix(std::move(prefix)) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const auto length = static_cast<std::streamsize>(prefix.size());
        if (atLineStart && target->sputn(prefix.data(), length) != length) {
            return traits_type::eof();
        }
        atLineStart = traits_type::to_char_type(c) == '\n';
        return target->sputc(traits_type::to_char_type(c));
    }
    int sync() override { return target->pubsync(); }

  private:
    std::streambuf* target;
    std::string prefix;
    bool atLineStart = true;
};

// One of the two archives, open, with its directory.
struct Side {
    ArchiveInput input;
    std::vector<std::uint8_t> directoryBuffer;
    std::optional<grp::Directory> directory;
    std::uint32_t entries = 0;
    // What each entry came to in the first walk.
    std::vector<grp::RecordOutcome> outcomes;
    // The stored names, none where a name cannot be read.
    std::vector<std::optional<std::string>> names;
};

bool openSide(const std::string& argument, Side& side, std::ostream& err) {
    side.input = openArchive(argument, err);
    if (!side.input.file) return false;
    side.directory =
        readDirectory(side.input.file.get(), side.input.path, side.directoryBuffer, err);
    if (!side.directory) return false;
    side.entries = side.directory->header.entryCount;
    side.outcomes.assign(side.entries, grp::RecordOutcome::Refused);
    for (std::uint32_t i = 0; i < side.entries; ++i) {
        side.names.push_back(
            grp::readStoredName(side.directory->bytes, side.directory->entry(i).nameOffset));
    }
    return true;
}

std::string shownName(const std::optional<std::string>& stored) {
    return stored ? fileNameOf(*stored, false) : std::string();
}

// The entries of A in directory order, each with the entry of B of the same
// stored name and place among that name's entries, when there is one; then
// the entries of B that no entry of A took. An entry whose name cannot be
// read goes with the other side's such entries, in the same way.
std::vector<Pair> matchEntries(const Side& a, const Side& b) {
    std::map<std::optional<std::string>, std::vector<std::uint32_t>> inB;
    for (std::uint32_t j = 0; j < b.entries; ++j) inB[b.names[j]].push_back(j);
    std::map<std::optional<std::string>, std::size_t> taken;
    std::vector<bool> matched(b.entries, false);
    std::vector<Pair> pairs;
    for (std::uint32_t i = 0; i < a.entries; ++i) {
        Pair pair;
        pair.a = i;
        pair.name = shownName(a.names[i]);
        const auto same = inB.find(a.names[i]);
        const std::size_t place = taken[a.names[i]]++;
        if (same != inB.end() && place < same->second.size()) {
            pair.b = same->second[place];
            matched[*pair.b] = true;
        }
        pairs.push_back(std::move(pair));
    }
    for (std::uint32_t j = 0; j < b.entries; ++j) {
        if (matched[j]) continue;
        Pair pair;
        pair.b = j;
        pair.name = shownName(b.names[j]);
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

// Whether each shared entry's records are the same bytes, and what holding
// A's picture would take (its image in the canvas layout of its checked
// record). A pair of records already compared is not read again: a
// directory may point many entries at one record.
void compareRecords(Side& a, Side& b, std::vector<Pair>& pairs) {
    std::vector<std::uint8_t> bufferA(grp::kRecordBufferSize), bufferB(grp::kRecordBufferSize);
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    std::map<Key, std::pair<bool, std::uint64_t>> known;
    for (Pair& pair : pairs) {
        if (!pair.a || !pair.b) continue;
        const grp::GrpEntry ea = a.directory->entry(*pair.a), eb = b.directory->entry(*pair.b);
        const Key key{ea.recordOffset, ea.recordSize, eb.recordOffset, eb.recordSize};
        auto found = known.find(key);
        if (found == known.end()) {
            const grp::EntryRecord ra =
                grp::readEntryRecord(a.input.file.get(), *a.directory, *pair.a, bufferA);
            const grp::EntryRecord rb =
                grp::readEntryRecord(b.input.file.get(), *b.directory, *pair.b, bufferB);
            const grp::ByteView* recordA = ra.record.value();
            const grp::ByteView* recordB = rb.record.value();
            const bool same =
                recordA && recordB && std::ranges::equal(recordA->bytes(), recordB->bytes());
            std::uint64_t held = sizeof(HeldPicture);
            if (recordA && !grp::isSkippedRecord(*recordA)) {
                const auto checked = grp::checkRecord(*recordA);
                if (const grp::CheckedRecord* record = checked.value();
                    record && record->layout()) {
                    held += grp::canvasImageBytes(*record->layout(), record->header().width,
                                                  record->header().height);
                }
            }
            found = known.emplace(key, std::pair{same, held}).first;
        }
        std::tie(pair.sameBytes, pair.heldBytes) = found->second;
    }
}

// The shared entries in shares whose pictures of A, held at once, take at
// most `budget` bytes (a share holds one entry at least), in A's order.
std::vector<std::vector<std::size_t>> sharesOf(const std::vector<Pair>& pairs,
                                               std::uint64_t budget) {
    std::vector<std::vector<std::size_t>> shares;
    std::uint64_t used = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        if (!pairs[p].a || !pairs[p].b) continue;
        if (shares.empty() || (!shares.back().empty() && used + pairs[p].heldBytes > budget)) {
            shares.emplace_back();
            used = 0;
        }
        shares.back().push_back(p);
        used += pairs[p].heldBytes;
    }
    return shares;
}

// The walks of both archives, as `extract` walks them, for one share of the
// shared entries: A's pictures of the share are held, then B's are compared
// with them. Only the first walk of each archive tells its warnings and
// goes through the whole archive; a later one stops at the share's last
// entry, which is all that the share's pictures depend on.
class Walks {
  public:
    Walks(const DiffCommand& command, Side& a, Side& b, std::vector<Pair>& pairs, std::ostream& err)
        : command(command), a(a), b(b), pairs(pairs), err(err) {}

    [[nodiscard]] bool run(const std::vector<std::size_t>& share, bool first) {
        std::vector<std::optional<std::size_t>> slotOfA(a.entries), slotOfB(b.entries);
        std::uint32_t lastA = 0, lastB = 0;
        for (std::size_t slot = 0; slot < share.size(); ++slot) {
            const Pair& pair = pairs[share[slot]];
            slotOfA[*pair.a] = slot;
            slotOfB[*pair.b] = slot;
            lastA = std::max(lastA, *pair.a + 1);
            lastB = std::max(lastB, *pair.b + 1);
        }
        std::vector<HeldPicture> held(share.size());

        const bool walkedA = walk(a, first ? a.entries : lastA, slotOfA, first,
                                  [&](const grp::FinishedImage& image, std::size_t slot) {
                                      hold(image, held[slot], pairs[share[slot]]);
                                  });
        if (!walkedA) return false;
        const bool walkedB = walk(b, first ? b.entries : lastB, slotOfB, first,
                                  [&](const grp::FinishedImage& image, std::size_t slot) {
                                      compareWith(image, held[slot], pairs[share[slot]]);
                                  });
        if (!walkedB) return false;
        // The entries of B that gave no picture, against A's picture or none.
        for (std::size_t slot = 0; slot < share.size(); ++slot) {
            Pair& pair = pairs[share[slot]];
            if (pair.pictureB) continue;
            const PictureView view = held[slot].view();
            pair.difference = compare(pair.pictureA ? &view : nullptr, nullptr);
        }
        return true;
    }

  private:
    using Take = std::function<void(const grp::FinishedImage&, std::size_t slot)>;

    bool walk(Side& side, std::uint32_t entries,
              const std::vector<std::optional<std::size_t>>& slots, bool tell, const Take& take) {
        NullBuffer nothing;
        std::ostream silent(&nothing);
        LinePrefixBuffer prefixed(err.rdbuf(), grp::escapeControlBytes(side.input.path) + ": ");
        std::ostream warnings(&prefixed);
        grp::Console console{silent, tell ? warnings : silent, false};
        grp::GraphExtractor extractor(console, [&](const grp::FinishedImage& image, grp::Console&) {
            const auto& slot = slots[image.entryIndex];
            if (slot) {
                take(image, *slot);
            } else {
                grp::leaveCanvasAsWritten(image);
            }
            return grp::WriteStatus::Written;
        });
        extractor.setThreads(command.threads == 0 ? grp::GraphExtractor::kEveryCore
                                                  : command.threads);
        if (tell) {
            extractor.observeEntries(
                [&side](std::uint32_t i, std::uint32_t, grp::RecordOutcome outcome) {
                    side.outcomes[i] = outcome;
                });
        }
        grp::EntryWalk walk;
        walk.entries = entries;
        walk.countdown = false;
        walk.writes = [&slots](std::uint32_t i) { return slots[i].has_value(); };
        if (extractor.walkEntries(side.input.file.get(), *side.directory, walk) ==
            grp::RunStatus::Completed) {
            return true;
        }
        err << "error: " << grp::escapeControlBytes(side.input.path)
            << ": the walk through the archive stopped early\n";
        return false;
    }

    // The view of a finished image; none when the canvas it stands in is
    // shorter than the image, which the record check rules out.
    static std::optional<PictureView> viewOf(const grp::FinishedImage& image,
                                             const std::array<Colour, 256>& colours) {
        if (image.imageBytes() > image.canvas.size()) return std::nullopt;
        return PictureView{image.width, image.height, image.layout,
                           std::span<const std::uint8_t>(
                               image.canvas.data(), static_cast<std::size_t>(image.imageBytes())),
                           &colours};
    }

    // Each writer leaves the canvas as the BMP writer does, for the pictures
    // after it, and then reads the rows its file would hold.
    static void hold(const grp::FinishedImage& image, HeldPicture& held, Pair& pair) {
        grp::leaveCanvasAsWritten(image);
        held.colours = paletteColours(image);
        const auto view = viewOf(image, held.colours);
        if (!view) return;
        held.width = image.width;
        held.height = image.height;
        held.layout = image.layout;
        held.bytes.assign(view->bytes.begin(), view->bytes.end());
        pair.pictureA = Size{image.width, image.height};
    }

    static void compareWith(const grp::FinishedImage& image, const HeldPicture& held, Pair& pair) {
        grp::leaveCanvasAsWritten(image);
        const std::array<Colour, 256> colours = paletteColours(image);
        const auto view = viewOf(image, colours);
        if (!view) return;
        pair.pictureB = Size{image.width, image.height};
        const PictureView heldView = held.view();
        pair.difference = compare(pair.pictureA ? &heldView : nullptr, &*view);
    }

    const DiffCommand& command;
    Side& a;
    Side& b;
    std::vector<Pair>& pairs;
    std::ostream& err;
};

// Why extraction writes no picture for an entry.
std::string noPicture(grp::RecordOutcome outcome) {
    switch (outcome) {
        case grp::RecordOutcome::Skipped: return "skipped";
        case grp::RecordOutcome::NoFile: return "its pixel format makes none";
        default: return "damaged";
    }
}

std::string sizeText(const Size& size) {
    return to_string(size.width) + "x" + to_string(size.height);
}

// What differs, for the text table.
std::string differenceText(const Pair& pair, const Side& a, const Side& b) {
    std::vector<std::string> parts;
    if (!pair.pictureA) parts.push_back("no picture in A (" + noPicture(a.outcomes[*pair.a]) + ")");
    if (!pair.pictureB) parts.push_back("no picture in B (" + noPicture(b.outcomes[*pair.b]) + ")");
    if (pair.pictureA && pair.pictureB && pair.pictureA != pair.pictureB) {
        parts.push_back(sizeText(*pair.pictureA) + " in A, " + sizeText(*pair.pictureB) + " in B");
    }
    const Difference& d = pair.difference;
    if (d.pixels != 0) {
        parts.push_back(to_string(d.pixels) + (d.pixels == 1 ? " pixel, box " : " pixels, box ") +
                        sizeText({d.right - d.left, d.bottom - d.top}) + " at (" +
                        to_string(d.left) + "," + to_string(d.top) + ")");
    }
    if (pair.sameBytes) parts.push_back("the same record, other leftovers");
    std::string text = "differs";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : "; ") + parts[i];
    return text;
}

struct Counts {
    std::array<std::uint32_t, 5> of{};  // by Result
    [[nodiscard]] std::uint32_t operator[](Result r) const {
        return of[static_cast<std::size_t>(r)];
    }
};

Counts countResults(const std::vector<Pair>& pairs) {
    Counts counts;
    for (const Pair& pair : pairs) ++counts.of[static_cast<std::size_t>(pair.result())];
    return counts;
}

void printTable(const std::vector<Pair>& pairs, const Side& a, const Side& b, std::ostream& out) {
    // A stored name takes at most 15 bytes, so at most 15 columns.
    constexpr std::size_t kNameColumns = 15;
    char line[64];
    std::snprintf(line, sizeof line, "%5s  %5s  ", "A", "B");
    out << line << padToWidth("name", kNameColumns) << "  result\n";
    for (const Pair& pair : pairs) {
        const std::string ia = pair.a ? to_string(*pair.a) : "-";
        const std::string ib = pair.b ? to_string(*pair.b) : "-";
        std::snprintf(line, sizeof line, "%5s  %5s  ", ia.c_str(), ib.c_str());
        out << line << padToWidth(grp::escapeControlBytes(pair.name), kNameColumns) << "  ";
        switch (pair.result()) {
            case Result::Same: out << "same\n"; break;
            case Result::SamePixels: out << "same pixels\n"; break;
            case Result::Differ: out << differenceText(pair, a, b) << '\n'; break;
            case Result::OnlyInA: out << "only in A\n"; break;
            case Result::OnlyInB: out << "only in B\n"; break;
        }
    }
    const Counts counts = countResults(pairs);
    out << counts[Result::Same] << " same, " << counts[Result::SamePixels] << " same pixels, "
        << counts[Result::Differ] << " differ, " << counts[Result::OnlyInA] << " only in A, "
        << counts[Result::OnlyInB] << " only in B\n";
}

std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

Json sizeJson(const std::optional<Size>& size) {
    if (!size) return nullptr;
    Json json;
    json["width"] = size->width;
    json["height"] = size->height;
    return json;
}

const char* resultWord(Result result) {
    switch (result) {
        case Result::Same: return "same";
        case Result::SamePixels: return "same-pixels";
        case Result::Differ: return "differ";
        case Result::OnlyInA: return "only-in-a";
        case Result::OnlyInB: return "only-in-b";
    }
    return "?";
}

// One object, each entry on a line of its own, as `list --json` prints.
void printJson(const std::vector<Pair>& pairs, const Side& a, const Side& b, std::ostream& out) {
    const Counts counts = countResults(pairs);
    Json count;
    count["same"] = counts[Result::Same];
    count["samePixels"] = counts[Result::SamePixels];
    count["differ"] = counts[Result::Differ];
    count["onlyInA"] = counts[Result::OnlyInA];
    count["onlyInB"] = counts[Result::OnlyInB];
    out << R"({"format":"grptool-diff","version":1,"a":)" << jsonString(a.input.path, false)
        << R"(,"b":)" << jsonString(b.input.path, false) << R"(,"counts":)" << dumped(count)
        << R"(,"entries":[)";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& pair = pairs[i];
        const bool shared = pair.a && pair.b;
        Json entry;
        entry["a"] = pair.a ? Json(*pair.a) : Json(nullptr);
        entry["b"] = pair.b ? Json(*pair.b) : Json(nullptr);
        entry["name"] = jsonText(pair.name, false);
        entry["result"] = resultWord(pair.result());
        entry["sameBytes"] = shared ? Json(pair.sameBytes) : Json(nullptr);
        entry["pictureA"] = sizeJson(pair.pictureA);
        entry["pictureB"] = sizeJson(pair.pictureB);
        entry["pixels"] = shared ? Json(pair.difference.pixels) : Json(nullptr);
        entry["box"] = nullptr;
        if (const Difference& d = pair.difference; d.pixels != 0) {
            entry["box"] = Json{{"x", d.left},
                                {"y", d.top},
                                {"width", d.right - d.left},
                                {"height", d.bottom - d.top}};
        }
        out << (i == 0 ? "\n  " : ",\n  ") << dumped(entry);
    }
    out << (pairs.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace

ExitCode runDiff(const DiffCommand& command, std::ostream& out, std::ostream& err) {
    if (command.archiveA == "-" && command.archiveB == "-") {
        err << "error: standard input can be only one of the two archives\n";
        return ExitCode::Trouble;
    }
    Side a, b;
    if (!openSide(command.archiveA, a, err) || !openSide(command.archiveB, b, err)) {
        return ExitCode::Trouble;
    }
    std::vector<Pair> pairs = matchEntries(a, b);
    compareRecords(a, b, pairs);

    // Every share needs a walk of each archive; the first, even with no
    // entry shared, tells each archive's warnings and what each entry
    // comes to.
    auto shares = sharesOf(pairs, command.heldPictureBytes);
    if (shares.empty()) shares.emplace_back();
    Walks walks(command, a, b, pairs, err);
    for (std::size_t s = 0; s < shares.size(); ++s) {
        if (!walks.run(shares[s], s == 0)) return ExitCode::Trouble;
    }

    // A failed write to standard output is told by the program, with exit
    // code 2.
    if (command.json) {
        printJson(pairs, a, b, out);
    } else {
        printTable(pairs, a, b, out);
    }
    const bool differ = std::ranges::any_of(pairs, [](const Pair& pair) {
        const Result result = pair.result();
        return result != Result::Same && result != Result::SamePixels;
    });
    return differ ? ExitCode::Differ : ExitCode::Same;
}

}  // namespace grptool
