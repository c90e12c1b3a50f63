#include "grptool/commands/gallery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "bmp/output_file.h"
#include "common/limits.h"
#include "common/memory_failure.h"
#include "common/printable.h"
#include "common/utf8.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "grp2bmp/grp2bmp.h"
#include "grptool/archive/entry_details.h"
#include "grptool/archive/library_archive.h"
#include "grptool/archive/manifest.h"
#include "grptool/archive/open_archive.h"
#include "grptool/commands/gallery_files.h"
#include "grptool/commands/gallery_page.h"
#include "grptool/picture/content_hash.h"
#include "grptool/picture/png_write.h"
#include "grptool/text/null_buffer.h"
#include "grptool/text/path_text.h"
#include "grptool/text/utf8.h"
#include "pipeline/thread_count.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using std::to_string;

// What the walk gave for one entry.
struct Shown {
    std::optional<grp::RecordOutcome> outcome;
    std::optional<std::string> picture, thumb;  // paths relative to the page
    std::uint32_t width = 0, height = 0;        // of the picture
    std::uint32_t thumbWidth = 0, thumbHeight = 0;
    bool empty = false;  // written, but without a pixel
    std::vector<Rgb> palette;
    std::vector<std::string> warnings;
    std::optional<std::uint64_t> pixelHash;  // with --manifest
    // The files written for it, for the list of the gallery's own files.
    std::optional<GalleryFile> pictureFile, thumbFile;
};

// The start of the extractor's warnings about an entry, "warning: NAME: "
// (the name as they show it): what follows is the warning itself.
std::string warningPrefix(const std::string& entryName) {
    std::ostringstream out, line;
    grp::Console console{out, line};
    grp::warnAbout(console, entryName, "");
    std::string prefix = line.str();
    prefix.pop_back();  // the end of the line
    return prefix;
}

std::string hexColours(const std::vector<Rgb>& palette) {
    std::string hex;
    for (const Rgb& c : palette) {
        char six[8];
        std::snprintf(six, sizeof six, "%02x%02x%02x", c.red, c.green, c.blue);
        hex += six;
    }
    return hex;
}

// An entry as the library tells it, before anything is decoded: its fields,
// the name the page shows, and the tiles of its table.
struct Entry {
    grp2bmp_entry_info info{};
    std::string name;
    std::vector<grp2bmp_tile> tiles;
};

ordered_json entryJson(const Entry& e, const Shown& s) {
    const grp2bmp_entry_info& d = e.info;
    const grp::RecordOutcome outcome = s.outcome.value_or(grp::RecordOutcome::Refused);
    const bool damaged =
        outcome == grp::RecordOutcome::Refused || outcome == grp::RecordOutcome::WrittenDamaged;
    std::string state = "picture";
    std::optional<std::string> note;
    switch (outcome) {
        case grp::RecordOutcome::Skipped: state = "skipped"; break;
        case grp::RecordOutcome::Refused:
        case grp::RecordOutcome::Fatal: state = "refused"; break;
        case grp::RecordOutcome::NoFile:
            state = "no-picture";
            note = "pixel format " + to_string(d.has_header != 0 ? d.pixel_format : 0) +
                   " writes no file";
            break;
        case grp::RecordOutcome::Written:
        case grp::RecordOutcome::WrittenDamaged:
            if (s.empty) {
                state = "empty";
                note = "the picture has no pixels";
            }
            break;
    }
    std::string warning;
    for (const std::string& w : s.warnings) warning += (warning.empty() ? "" : "; ") + w;
    if (warning.empty() && damaged && d.damage != nullptr) warning = d.damage;

    ordered_json j;
    j["index"] = d.index;
    j["name"] = validUtf8(e.name);
    // What extract names its file, and the NAME that chooses it there.
    j["file"] = validUtf8(d.file_name);
    j["pick"] = d.stored_name != nullptr ? ordered_json(extractNameOf(e.name)) : nullptr;
    j["offset"] = d.record_offset;
    j["size"] = d.record_size;
    if (d.has_header != 0) {
        j["width"] = d.width;
        j["height"] = d.height;
        j["format"] = shownFormat(d);
        j["codec"] = codecName(d.codec);
        j["tiles"] = d.header_tiles;
    } else {
        for (const char* key : {"width", "height", "format", "codec", "tiles"}) j[key] = nullptr;
    }
    j["state"] = state;
    j["damaged"] = damaged;
    j["warning"] = warning.empty() ? ordered_json(nullptr) : ordered_json(validUtf8(warning));
    j["note"] = note ? ordered_json(*note) : nullptr;
    j["picture"] = s.picture ? ordered_json(*s.picture) : nullptr;
    j["thumb"] = s.thumb ? ordered_json(*s.thumb) : nullptr;
    j["thumbWidth"] = s.thumbWidth;
    j["thumbHeight"] = s.thumbHeight;
    // Paletted pictures, and pictures shown larger than their pixels, are
    // drawn without smoothing.
    j["crisp"] = !s.palette.empty() || (s.thumbWidth == s.width && s.thumbHeight == s.height);
    j["palette"] = s.palette.empty() ? ordered_json(nullptr) : ordered_json(hexColours(s.palette));
    ordered_json rects = ordered_json::array();
    for (const grp2bmp_tile& t : e.tiles) rects.push_back({t.x, t.y, t.width, t.height});
    j["rects"] = rects;
    return j;
}

bool writeFile(const fs::path& path, const Bytes& bytes, std::ostream& err) {
    std::string why;
    if (writeWholeFile(path, bytes, why)) return true;
    err << "error: " << grp::escapeControlBytes(textOf(path)) << ": " << why << '\n';
    return false;
}

// A picture file of an entry. As extract tells it: a name the file system
// refuses, or a folder or pipe in the way, is a warning about the entry and
// the run goes on; any other failure ends it.
grp::WriteStatus writePicture(const fs::path& path, const Bytes& bytes,
                              const grp::FinishedImage& image, grp::Console& told) {
    std::string why;
    grp::OutputFailure failure = grp::OutputFailure::None;
    if (writeWholeFile(path, bytes, why, &failure)) return grp::WriteStatus::Written;
    const std::string shown = grp::escapeControlBytes(textOf(path));
    if (failure == grp::OutputFailure::NameRefused || failure == grp::OutputFailure::InTheWay) {
        grp::warnAbout(told, image.entryName, shown + ": " + why);
        return grp::WriteStatus::Refused;
    }
    told.err << "error: " << shown << ": " << why << '\n';
    return grp::WriteStatus::Failed;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnailSize(std::uint32_t width, std::uint32_t height) {
    if (width <= kThumbnailSide && height <= kThumbnailSide) return {width, height};
    const auto scaled = [](std::uint32_t side, std::uint32_t longer) {
        const std::uint64_t s = (std::uint64_t{side} * kThumbnailSide + longer / 2) / longer;
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(s, 1));
    };
    if (width >= height) return {kThumbnailSide, scaled(height, width)};
    return {scaled(width, height), kThumbnailSide};
}

Picture reduceByArea(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    Picture reduced;
    reduced.width = width;
    reduced.height = height;
    reduced.pixels.resize(std::size_t{width} * height * 3);
    const std::uint64_t sourceWidth = picture.width, sourceHeight = picture.height;
    std::vector<std::uint32_t> firstColumn(width + 1);
    for (std::uint32_t x = 0; x <= width; ++x) {
        firstColumn[x] = static_cast<std::uint32_t>(x * sourceWidth / width);
    }
    // The colour of each index (black past the palette).
    std::array<Rgb, 256> colours{};
    std::copy_n(picture.palette.begin(), std::min<std::size_t>(picture.palette.size(), 256),
                colours.begin());
    std::vector<std::uint64_t> sums(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto top = static_cast<std::uint32_t>(y * sourceHeight / height);
        const auto bottom = static_cast<std::uint32_t>((y + 1) * sourceHeight / height);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = top; sy < bottom; ++sy) {
            const std::uint8_t* row = picture.pixels.data() + std::size_t{sy} * picture.width *
                                                                  (picture.paletted() ? 1 : 3);
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint64_t red = 0, green = 0, blue = 0;
                for (std::uint32_t sx = firstColumn[x]; sx < firstColumn[x + 1]; ++sx) {
                    const Rgb c = picture.paletted()
                                      ? colours[row[sx]]
                                      : Rgb{row[3 * sx], row[3 * sx + 1], row[3 * sx + 2]};
                    red += c.red;
                    green += c.green;
                    blue += c.blue;
                }
                sums[3 * x] += red;
                sums[3 * x + 1] += green;
                sums[3 * x + 2] += blue;
            }
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t n =
                std::uint64_t{bottom - top} * (firstColumn[x + 1] - firstColumn[x]);
            for (int c = 0; c < 3; ++c) {
                const std::uint64_t sum = sums[3 * x + c] + n / 2;
                // Divided in 32 bits where the numbers fit, as they do for
                // any picture of the canvas: the same quotient, sooner.
                reduced.pixels[(std::size_t{y} * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(sum <= UINT32_MAX ? static_cast<std::uint32_t>(sum) /
                                                                      static_cast<std::uint32_t>(n)
                                                                : sum / n);
            }
        }
    }
    return reduced;
}

std::string galleryFileName(std::uint32_t index, const std::string& fileName) {
    char number[16];
    std::snprintf(number, sizeof number, "%04u", index);
    std::string safe;
    bool replaced = false;
    for (const char c : fileName) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (keep) {
            safe += c;
            replaced = false;
        } else if (!replaced) {
            safe += '_';
            replaced = true;
        }
    }
    // A name of nothing but other characters says nothing.
    if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '_'; })) return number;
    return std::string(number) + "-" + safe.substr(0, kGalleryNameCharacters);
}

std::string defaultGalleryFolder(const std::string& archive) {
    fs::path path = pathOf(archive).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "disc/" is "disc"
    const std::string stem = path.filename() == ".." ? "" : textOf(path.stem());
    if (archive == "-" || stem.empty() || stem == ".") return "gallery";
    return stem + "-gallery";
}

std::string extractNameOf(std::string_view name) {
    std::string pattern;
    while (!name.empty()) {
        const auto c = grp::utf8CharAt(name);
        const std::size_t length = c ? c->length : 1;
        // A control character would be pasted into a terminal as it is.
        const bool control =
            c && (c->codePoint < 0x20 || (c->codePoint >= 0x7F && c->codePoint < 0xA0));
        if (!c || control) {
            pattern += '?';
        } else {
            if (name[0] == '*' || name[0] == '?' || name[0] == '[' || name[0] == '\\') {
                pattern += '\\';
            }
            pattern.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return pattern;
}

ExitCode runGallery(const GalleryCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    const ArchiveFile& file = input.file;
    if (!file) return ExitCode::Failed;
    // The entries from the library's entry table, each record read and
    // checked as the walk checks it; the walk below is the extractor's.
    const LibraryArchive archive = openLibraryArchive(input, command.archive, err);
    if (!archive) return ExitCode::Failed;
    const std::uint32_t entryCount = grp2bmp_entry_count(archive.get());
    std::vector<Entry> entries(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        Entry& e = entries[i];
        uint32_t tiles = 0;
        if (!libraryCallDone(grp2bmp_entry(archive.get(), i, &e.info), command.archive, err) ||
            !libraryCallDone(grp2bmp_entry_tiles(archive.get(), i, nullptr, 0, &tiles),
                             command.archive, err)) {
            return ExitCode::Failed;
        }
        e.tiles.resize(tiles);
        if (!libraryCallDone(grp2bmp_entry_tiles(archive.get(), i, e.tiles.data(), tiles, &tiles),
                             command.archive, err)) {
            return ExitCode::Failed;
        }
        e.name = shownName(e.info, false);
    }

    const std::string folderName =
        command.outputDir.empty() ? defaultGalleryFolder(command.archive) : command.outputDir;
    if (command.outputDir.empty()) {
        err << "note: no -o DIR given: the gallery goes into "
            << grp::escapeControlBytes(folderName) << '\n';
    }
    const fs::path folder = pathOf(folderName);
    // Each folder opened once, as its files' paths spell it: one swapped for
    // a link during the run does not move them (bmp/output_file.h).
    std::vector<std::unique_ptr<grp::HeldFolder>> held;
    for (const fs::path& sub : {folder, folder / "pictures", folder / "thumbs"}) {
        std::error_code ec;
        fs::create_directories(sub, ec);
        if (ec) {
            err << "error: " << grp::escapeControlBytes(textOf(sub)) << ": " << ec.message()
                << '\n';
            return ExitCode::Failed;
        }
        held.push_back(std::make_unique<grp::HeldFolder>(textOf(sub / "")));
    }

    std::vector<Shown> shown(entryCount);
    // A picture's files made in memory: on the thread that decoded it when
    // its tiles cover it whole (the walk's early work, from the canvas as
    // placed), otherwise by its writer. Set on the one thread, taken by the
    // writer after the walk placed it, the rest dropped once it is told.
    struct Encoded {
        Picture picture;
        std::optional<Bytes> png, thumb;  // the thumbnail when it is not the picture
        std::string why, thumbWhy;
    };
    PngMemo pngs;  // the files of pictures met again, encoded once
    const auto encodeCard = [&](const grp::FinishedImage& image, NibbleOrder order) {
        const std::uint32_t index = image.entryIndex;
        const std::string base = galleryFileName(index, entries[index].info.file_name);
        const std::string shownPath =
            grp::escapeControlBytes(textOf(folder / "pictures" / pathOf(base)));
        const grp::MemoryUse use("the picture and its thumbnail", image.imageBytes(), &shownPath);
        Encoded encoded;
        encoded.picture = pictureOfImage(image, image.width, image.height, order);
        if (image.width == 0 || image.height == 0) return encoded;
        const auto [thumbWidth, thumbHeight] = thumbnailSize(image.width, image.height);
        // Both files are encoded before the picture's file waits for its
        // turn (the files of the entries before it), so that this thread
        // does its work first; they are written as before, the picture first.
        encoded.png = pngs.encode(encoded.picture, encoded.why, command.pngLevel);
        if (thumbWidth != image.width || thumbHeight != image.height) {
            encoded.thumb = pngs.encode(reduceByArea(encoded.picture, thumbWidth, thumbHeight),
                                        encoded.thumbWhy, command.pngLevel);
        }
        return encoded;
    };
    std::vector<std::optional<Encoded>> early(entryCount);
    // Exactly as extract --png: the pictures in the canvas, the nibble
    // exchange of 16-colour ones left behind for the next. Each picture
    // fills its own card, on whichever thread writes it.
    auto writer = [&](const grp::FinishedImage& image, grp::Console& told) -> grp::WriteStatus {
        const std::uint32_t width = image.width, height = image.height;
        const std::uint32_t currentIndex = image.entryIndex;
        std::ostream& err = told.err;
        grp::leaveCanvasAsWritten(image);
        if (currentIndex >= shown.size()) return grp::WriteStatus::Written;
        Shown& s = shown[currentIndex];
        s.width = width;
        s.height = height;
        const std::string base =
            galleryFileName(currentIndex, entries[currentIndex].info.file_name);
        Encoded encoded;
        if (early[currentIndex]) {
            encoded = std::move(*early[currentIndex]);
            early[currentIndex].reset();
        } else {
            encoded = encodeCard(image, NibbleOrder::Exchanged);
        }
        const Picture& picture = encoded.picture;
        if (command.manifest) s.pixelHash = pixelHash(picture);
        if (width == 0 || height == 0) {
            s.empty = true;
            return grp::WriteStatus::Written;
        }
        s.palette = picture.palette;
        std::tie(s.thumbWidth, s.thumbHeight) = thumbnailSize(width, height);
        const bool ownThumb = s.thumbWidth != width || s.thumbHeight != height;
        const std::optional<Bytes>& png = encoded.png;
        const std::optional<Bytes>& thumb = encoded.thumb;
        const std::string &why = encoded.why, &thumbWhy = encoded.thumbWhy;
        const fs::path path = folder / "pictures" / pathOf(base + ".png");
        if (!png) {
            err << "error: " << grp::escapeControlBytes(textOf(path)) << ": " << why << '\n';
            return grp::WriteStatus::Failed;
        }
        if (const auto status = writePicture(path, *png, image, told);
            status != grp::WriteStatus::Written) {
            return status;
        }
        s.picture = "pictures/" + base + ".png";
        s.pictureFile = GalleryFile{*s.picture, png->size(), fnv1a64(*png)};
        if (!ownThumb) {
            s.thumb = s.picture;
            return grp::WriteStatus::Written;
        }
        const fs::path thumbPath = folder / "thumbs" / pathOf(base + ".png");
        if (!thumb) {
            err << "error: " << grp::escapeControlBytes(textOf(thumbPath)) << ": " << thumbWhy
                << '\n';
            return grp::WriteStatus::Failed;
        }
        if (const auto status = writePicture(thumbPath, *thumb, image, told);
            status != grp::WriteStatus::Written) {
            s.picture.reset();  // the card shows what a refused entry shows
            return status;
        }
        s.thumb = "thumbs/" + base + ".png";
        s.thumbFile = GalleryFile{*s.thumb, thumb->size(), fnv1a64(*thumb)};
        return grp::WriteStatus::Written;
    };

    // The walk's warnings are kept for the cards and passed on to `err`.
    NullBuffer nothing;
    std::ostream walkOut(&nothing);
    std::ostringstream warnings;
    grp::Console console{walkOut, warnings, false};
    const auto passOnWarnings = [&](Shown* entry, const std::string& prefix) {
        std::istringstream lines(warnings.str());
        warnings.str("");
        for (std::string line; std::getline(lines, line);) {
            err << line << '\n';
            if (!entry) continue;
            entry->warnings.push_back(line.rfind(prefix, 0) == 0        ? line.substr(prefix.size())
                                      : line.rfind("warning: ", 0) == 0 ? line.substr(9)
                                                                        : line);
        }
    };
    grp::GraphExtractor extractor(console, writer);
    extractor.workEarly([&](const grp::FinishedImage& image) {
        if (image.entryIndex >= early.size() || image.width == 0 || image.height == 0) return;
        early[image.entryIndex] = encodeCard(image, NibbleOrder::AsPlaced);
    });
    // Its pictures and thumbnails cost far more than their decoding: even a
    // short walk gains from every core.
    extractor.setThreads(command.threads == 0 ? grp::defaultThreads() : command.threads);
    extractor.observeEntries([&](std::uint32_t index, std::uint32_t, grp::RecordOutcome outcome) {
        if (index >= shown.size()) return;
        early[index].reset();
        shown[index].outcome = outcome;
        const grp2bmp_entry_info& d = entries[index].info;
        passOnWarnings(&shown[index],
                       warningPrefix(d.stored_name != nullptr ? std::string(d.file_name)
                                                              : "entry " + to_string(index)));
    });
    std::rewind(file.get());
    const grp::RunStatus status = extractor.extractArchive(file.get());
    passOnWarnings(nullptr, "");
    if (status != grp::RunStatus::Completed) return ExitCode::Failed;

    std::uint32_t pictures = 0, skipped = 0, damaged = 0;
    ordered_json list = ordered_json::array();
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        ordered_json entry = entryJson(entries[i], shown[i]);
        pictures += entry["picture"].is_null() ? 0 : 1;
        skipped += entry["state"] == "skipped" ? 1 : 0;
        damaged += entry["damaged"].get<bool>() ? 1 : 0;
        list.push_back(std::move(entry));
    }
    const std::string archiveName = validUtf8(textOf(pathOf(command.archive).filename()));
    ordered_json data;
    data["archive"] = archiveName;
    // As it was given, for the command lines the page makes.
    data["archivePath"] = validUtf8(command.archive);
    data["entries"] = std::move(list);
    const std::string page = galleryPage(archiveName, data.dump());
    const fs::path index = folder / "index.html";
    if (!writeFile(index, Bytes(page.begin(), page.end()), err)) return ExitCode::Failed;
    std::vector<GalleryFile> own;
    for (const Shown& s : shown) {
        // A picture whose thumbnail was refused is listed still: written here,
        // it is the gallery's to remove.
        for (const auto& f : {s.pictureFile, s.thumbFile}) {
            if (f) own.push_back(*f);
        }
    }
    if (command.manifest) {
        std::vector<WrittenPicture> written;
        for (const Shown& s : shown) written.push_back({s.picture, s.pixelHash});
        // Each picture's record layout, from the internals.
        std::vector<std::uint8_t> directoryBuffer;
        std::rewind(file.get());
        const auto directory = readDirectory(file.get(), command.archive, directoryBuffer, err);
        if (!directory) return ExitCode::Failed;
        const std::string text =
            manifestText(manifestOf(file.get(), *directory, command.archive, written));
        const Bytes bytes(text.begin(), text.end());
        if (!writeFile(folder / kManifestFileName, bytes, err)) return ExitCode::Failed;
        own.push_back({kManifestFileName, bytes.size(), fnv1a64(bytes)});
    }
    // What an earlier gallery wrote here and this one does not show goes.
    StaleRemoval stale = removeStaleFiles(folder, readGalleryFiles(folder, err), own, err);
    own.insert(own.end(), stale.left.begin(), stale.left.end());
    const std::string ownText = galleryFilesText(own);
    if (!writeFile(folder / kGalleryFilesName, Bytes(ownText.begin(), ownText.end()), err)) {
        return ExitCode::Failed;
    }

    if (!command.quiet) {
        out << pictures << (pictures == 1 ? " picture, " : " pictures, ") << skipped << " skipped, "
            << damaged << " damaged, in " << grp::escapeControlBytes(textOf(index));
        if (stale.removed > 0) {
            out << " (" << stale.removed << (stale.removed == 1 ? " file" : " files")
                << " of an earlier gallery removed)";
        }
        out << '\n';
        // Told once, by the program (text/checked_stdout.h).
        if (!out.flush()) return ExitCode::Failed;
    }
    return damaged == 0 ? ExitCode::Done : ExitCode::Damaged;
}

}  // namespace grptool
