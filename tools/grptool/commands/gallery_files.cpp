/*
 * Remembers which files a gallery run wrote, so that a later run into the same folder can remove
 * those it no longer produces. The list is JSON holding a path, size and content hash per file;
 * reading it back yields the candidates, and removal deletes one only when its path has a
 * gallery's form and its content still matches. The old list must be read before the new one is
 * written over it. Files that could not be removed are handed back, for the caller to put in the
 * new list and so try again next time.
 */
#include "grptool/commands/gallery_files.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "common/printable.h"
#include "grptool/archive/manifest.h"
#include "grptool/picture/content_hash.h"
#include "grptool/picture/picture.h"
#include "grptool/text/path_text.h"
#include "platform/file_access.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kFormat = "grptool-gallery-files";
constexpr int kVersion = 1;
// A list of 65535 entries' pictures and thumbnails stays far below it.
constexpr std::uintmax_t kMaxListSize = std::uintmax_t{64} << 20;

std::string shown(const fs::path& path) { return grp::escapeControlBytes(textOf(path)); }

// The folder of `path` within the gallery's folder and its name there.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    // "thumbs/0007-A.png" gives {"thumbs", "0007-A.png"}; the manifest's name has no slash and
    // gives an empty folder, meaning the gallery's own.
    const auto slash = path.find('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::string galleryFilesText(const std::vector<GalleryFile>& files) {
    // One file a line, as list --json writes its entries.
    ordered_json head;
    head["format"] = kFormat;
    head["version"] = kVersion;
    head["hash"] = "fnv1a-64";
    std::string text = head.dump();
    // Drops the head's closing brace so that "files" can be appended by hand inside the same
    // object; the final "]}" closes both.
    text.pop_back();
    text += ",\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ordered_json f = {
            {"path", files[i].path}, {"size", files[i].size}, {"hash", hashText(files[i].hash)}};
        text += (i ? ",\n" : "\n") + f.dump();
    }
    return text + "\n]}\n";
}

bool isGalleryOwnPath(std::string_view path) {
    // Four to ten digits covers every 32-bit index printed with "%04u", and 64 matches
    // kGalleryNameCharacters; change them together. No dot or further slash fits before ".png", so
    // a listed path cannot climb out of the folder.
    static const std::regex own(R"((pictures|thumbs)/[0-9]{4,10}(-[A-Za-z0-9_-]{1,64})?\.png)");
    return path == kManifestFileName || std::regex_match(path.begin(), path.end(), own);
}

std::vector<GalleryFile> readGalleryFiles(const fs::path& folder, std::ostream& err) {
    const fs::path path = folder / kGalleryFilesName;
    std::error_code ec;
    // Looks at the entry itself, so a dangling link counts as present and gets the note below,
    // while a first run without a list returns quietly.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    const auto notAList = [&](const std::string& why) {
        err << "note: " << shown(path) << ": " << why
            << "; no file of an earlier gallery is removed\n";
        return std::vector<GalleryFile>{};
    };
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return notAList("not a file");
    std::string why;
    const auto bytes = readWholeFile(path, kMaxListSize, why);
    if (!bytes) return notAList(why);
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so fails
    // the next test.
    const auto j = ordered_json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!j.is_object() || !j.contains("format") || j["format"] != kFormat ||
        !j.contains("version") || j["version"] != kVersion || !j.contains("files") ||
        !j["files"].is_array()) {
        return notAList("not a list of a gallery's files");
    }
    std::vector<GalleryFile> files;
    for (const auto& f : j["files"]) {
        // A record of the wrong shape rejects the whole list, whereas a well-formed one with a
        // foreign path or hash is merely skipped.
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() ||
            !f.contains("size") || !f["size"].is_number_unsigned() || !f.contains("hash") ||
            !f["hash"].is_string()) {
            return notAList("not a list of a gallery's files");
        }
        const std::string p = f["path"], hash = f["hash"];
        if (!isGalleryOwnPath(p) || hash.size() != 16 ||
            hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
            continue;  // never a file a gallery wrote
        }
        // Sixteen hex digits fill 64 bits exactly, so stoull can neither overflow nor meet a bad
        // character here.
        files.push_back({p, f["size"].get<std::uint64_t>(), std::stoull(hash, nullptr, 16)});
    }
    return files;
}

StaleRemoval removeStaleFiles(const fs::path& folder, const std::vector<GalleryFile>& earlier,
                              const std::vector<GalleryFile>& now, std::ostream& err) {
    StaleRemoval result;
    std::set<std::string> kept;
    for (const GalleryFile& f : now) kept.insert(f.path);
    // Each folder opened once: a name is looked at, read and removed in the
    // folder it was looked at in.
    std::map<std::string, std::unique_ptr<grp::platform::OutputFolder>> folders;
    for (const GalleryFile& f : earlier) {
        // Compared by path alone: a file this run wrote again under the same name stays, whatever
        // its old hash.
        if (kept.count(f.path) || !isGalleryOwnPath(f.path)) continue;
        const auto [sub, name] = splitPath(f.path);
        auto& held = folders[sub];
        int error = 0;
        if (!held) {
            held = std::make_unique<grp::platform::OutputFolder>();
            if (!held->open(sub.empty() ? textOf(folder / "") : textOf(folder / sub / ""), error)) {
                continue;  // the folder is gone, and the file with it
            }
        }
        // A folder that failed to open stays in the map unopened, so its other files are passed
        // over without another attempt.
        if (!held->isOpen()) continue;
        const fs::path path = folder / pathOf(sub) / pathOf(name);
        // Only a regular file, never what a link points to.
        const auto standing = grp::platform::standingAt(*held, name, error);
        if (standing != grp::platform::Standing::File &&
            standing != grp::platform::Standing::ReadOnlyFile) {
            continue;
        }
        std::string why;
        const auto bytes = readWholeFile(path, f.size, why);
        // A file changed since is neither removed nor put in `left`, so the next list no longer
        // claims it.
        if (!bytes || bytes->size() != f.size || fnv1a64(*bytes) != f.hash) {
            err << "note: " << shown(path)
                << ": changed since an earlier gallery wrote it, left as it is\n";
            continue;
        }
        grp::platform::removeFile(*held, name.c_str());
        // Success is judged by what stands there afterwards, not by the removal call's own result.
        if (grp::platform::standingAt(*held, name, error) == grp::platform::Standing::Nothing) {
            ++result.removed;
        } else {
            err << "warning: " << shown(path) << ": an earlier gallery's file, cannot be removed\n";
            result.left.push_back(f);
        }
    }
    return result;
}

}  // namespace grptool
