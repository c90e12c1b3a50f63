/*
 * Turns an archive into a JSON manifest and reads such a manifest back, possibly after its names
 * were edited. On the way out, manifestOf walks the directory, describeForManifest fills a
 * ManifestEntry for each entry, and manifestText writes them through entryJson. On the way in,
 * parseManifest checks the head and passes each list element to entryFrom, which builds the same
 * structure. The field readers throw Refusal for a bad value; tileFrom and parseManifest put the
 * place in front, and the caller sees one error string. A key that entryJson writes and entryFrom
 * reads must keep the same form in both.
 */
#include "grptool/archive/manifest.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/limits.h"
#include "extract/damage.h"
#include "extract/record_check.h"
#include "grptool/archive/entry_details.h"
#include "grptool/picture/content_hash.h"
#include "grptool/text/json_text.h"
#include "grptool/text/names.h"
#include "grptool/text/utf8.h"

namespace grptool {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::to_string;

// Written into the head of each manifest. parseManifest refuses a different name, since hashes of
// another kind could not be compared, but accepts a manifest that names none.
constexpr const char* kHashName = "fnv1a-64";

std::string hexBytes(const std::string& bytes) {
    std::string hex;
    for (const char c : bytes) {
        char two[3];
        // Without the cast, a byte such as 0x83 could be widened as a negative char and print as
        // "ffffff83", of which the buffer keeps only "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

// Takes exactly `digits` digits of either case, with no sign or prefix: "7fff" with 4 gives
// 0x7FFF, "7ff" gives nothing. The callers ask for 2, 4 or 16, so the value cannot overflow 64
// bits.
std::optional<std::uint64_t> hexNumber(const std::string& text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

// The inverse of hexBytes: "8341" gives the bytes 0x83 0x41. An odd number of digits gives
// nothing, while an empty text gives an empty string, which is a valid result.
std::optional<std::string> bytesOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        const auto byte = hexNumber(hex.substr(at, 2), 2);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// The text that stands for a name's or a file's bytes: UTF-8 from Shift-JIS
// (names only), else the bytes when they are UTF-8, else each byte from 0x80
// on the character U+0080 to U+00FF.
std::string nameText(const std::string& stored) {
    return jsonText(fileNameOf(stored, false), false);
}
std::string fileText(const std::string& bytes) { return jsonText(bytes, false); }

ordered_json tilesJson(const RecordLayout& layout) {
    ordered_json tiles = ordered_json::array();
    const bool dct = layout.codec() == grp::Compression::Dct;
    for (const LayoutTile& t : layout.tiles) {
        ordered_json tile;
        tile["x"] = t.x;
        tile["y"] = t.y;
        tile["width"] = t.width;
        tile["height"] = t.height;
        // The same word for each tile, as the codec belongs to the record. tileFrom does not read
        // it back, so editing it changes nothing.
        tile["kind"] = codecName(layout.codec());
        tile["stream"] = t.stream;
        if (dct) {
            tile["scale"] = t.dctScale;
            tile["version"] = t.dctVersion;
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

// Writes null for an absent value instead of leaving the key out; fieldOf treats the two alike on
// reading. "fileBytes" is the exception, present only when needed.
ordered_json entryJson(const ManifestEntry& e) {
    ordered_json j;
    j["index"] = e.index ? ordered_json(*e.index) : ordered_json(nullptr);
    j["name"] = e.storedName ? ordered_json(nameText(*e.storedName)) : ordered_json(nullptr);
    j["storedName"] = e.storedName ? ordered_json(hexBytes(*e.storedName)) : ordered_json(nullptr);
    j["file"] = e.file ? ordered_json(fileText(*e.file)) : ordered_json(nullptr);
    // JSON text must be Unicode, so a path that is not UTF-8 also goes out as hexadecimal bytes,
    // from which entryFrom can restore it exactly.
    if (e.file && !isUtf8(*e.file)) j["fileBytes"] = hexBytes(*e.file);
    j["offset"] = e.offset;
    j["size"] = e.size;
    j["recordHash"] = e.recordHash ? ordered_json(hashText(*e.recordHash)) : ordered_json(nullptr);
    j["sharesRecordWith"] =
        e.sharesRecordWith ? ordered_json(*e.sharesRecordWith) : ordered_json(nullptr);
    // These come from the header and not from the layout, so a record too damaged for a layout
    // still shows them. "format" and "codec" are for people: entryFrom reads only the numbers.
    if (e.header) {
        j["width"] = e.header->width;
        j["height"] = e.header->height;
        j["pixelFormat"] = e.header->pixelFormat;
        j["compression"] = e.header->compressionByte;
        j["skipFlag"] = e.header->skipFlag;
        j["format"] = shownFormat(*e.header);
        j["codec"] = codecName(e.header->compression());
    } else {
        for (const char* key :
             {"width", "height", "pixelFormat", "compression", "skipFlag", "format", "codec"}) {
            j[key] = nullptr;
        }
    }
    j["skipped"] = e.skipped;
    j["damage"] = e.damage ? ordered_json(validUtf8(*e.damage)) : ordered_json(nullptr);
    j["tiles"] = e.layout ? tilesJson(*e.layout) : ordered_json(nullptr);
    // Each colour is a string of four digits, so 31 is written "001f". An empty palette and a
    // missing layout both give null.
    if (e.layout && !e.layout->palette.empty()) {
        ordered_json palette = ordered_json::array();
        for (const std::uint16_t word : e.layout->palette) {
            char four[5];
            std::snprintf(four, sizeof four, "%04x", word);
            palette.push_back(four);
        }
        j["palette"] = std::move(palette);
    } else {
        j["palette"] = nullptr;
    }
    j["pixelHash"] = e.pixelHash ? ordered_json(hashText(*e.pixelHash)) : ordered_json(nullptr);
    return j;
}

// --- reading ----------------------------------------------------------------

// Why a field is not what it must be; thrown inside the reader only, and
// turned into the error of parseManifest.
struct Refusal {
    std::string what;
};

[[noreturn]] void refuse(std::string what) { throw Refusal{std::move(what)}; }

// Nothing for a missing key and for null alike. The pointer leads into `object`, which must
// outlive it unchanged.
const json* fieldOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::uint64_t numberIn(const json& value, const std::string& key, std::uint64_t most) {
    // The parser marks only whole numbers without a minus sign as unsigned, so -1, 3.0 and "3" are
    // refused before the range is looked at.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
        refuse("\"" + key + "\" is not a whole number from 0 to " + to_string(most));
    }
    return value.get<std::uint64_t>();
}

// Only an absent field gives nothing; one that is there with a wrong type or range is refused, so
// a caller's default never hides a bad value.
std::optional<std::uint64_t> optionalNumber(const json& object, const char* key,
                                            std::uint64_t most) {
    const json* value = fieldOf(object, key);
    if (!value) return std::nullopt;
    return numberIn(*value, key, most);
}

std::uint64_t requiredNumber(const json& object, const char* key, std::uint64_t most) {
    const auto value = optionalNumber(object, key, most);
    if (!value) refuse("\"" + std::string(key) + "\" is missing");
    return *value;
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    const json* value = fieldOf(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) refuse("\"" + std::string(key) + "\" is not a string");
    return value->get<std::string>();
}

std::optional<std::uint64_t> optionalHash(const json& object, const char* key) {
    const auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    // Four bits a digit make 16 digits for 64 bits, so leading zeros must be written out.
    const auto value = hexNumber(*text, 16);
    if (!value) refuse("\"" + std::string(key) + "\" is not 16 hexadecimal digits");
    return value;
}

std::optional<std::string> optionalHexBytes(const json& object, const char* key) {
    const auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    const auto bytes = bytesOfHex(*text);
    if (!bytes) refuse("\"" + std::string(key) + "\" is not bytes in hexadecimal digits");
    return bytes;
}

// The stored name of an edited name, by the rules of pack's names.
std::string storedNameFor(const std::string& name, bool rawNames) {
    const std::string quoted = "the name \"" + name + "\"";
    if (name.empty()) refuse("an empty name cannot be stored");
    if (name.find('\0') != std::string::npos) refuse(quoted + " holds a NUL");
    const auto stored = rawNames ? std::optional(name) : utf8ToShiftJis(name);
    if (!stored) refuse(quoted + " " + whyNotShiftJis(name));
    // The limit counts stored bytes, not letters, so it is checked after the conversion. Seven
    // two-byte Shift-JIS letters take 14 bytes and fit; eight take 16 and are refused.
    if (stored->size() > 15) {
        refuse(quoted + " takes " + to_string(stored->size()) + " bytes" +
               (rawNames ? "" : " as Shift-JIS") + ", more than the 15 an entry name holds");
    }
    return *stored;
}

// `index` is the tile's place in the list. It names the tile in errors and is the stream number of
// a tile that gives none, so tile 3 then uses stream 3. layoutFrom allows 255 tiles, which keeps
// it within the 254 that "stream" may hold.
LayoutTile tileFrom(const json& value, bool dct, std::size_t index) {
    const std::string where = "tiles[" + to_string(index) + "]: ";
    if (!value.is_object()) refuse(where + "not an object");
    try {
        LayoutTile t;
        t.x = static_cast<std::uint16_t>(requiredNumber(value, "x", 0xFFFF));
        t.y = static_cast<std::uint16_t>(requiredNumber(value, "y", 0xFFFF));
        t.width = static_cast<std::uint16_t>(requiredNumber(value, "width", 0xFFFF));
        t.height = static_cast<std::uint16_t>(requiredNumber(value, "height", 0xFFFF));
        t.stream = static_cast<std::uint32_t>(
            optionalNumber(value, "stream", 254).value_or(static_cast<std::uint64_t>(index)));
        // For other codecs "scale" and "version" are not looked at, even when present, and the
        // tile keeps its initial values.
        if (dct) {
            t.dctScale = static_cast<std::uint8_t>(optionalNumber(value, "scale", 255).value_or(2));
            t.dctVersion =
                static_cast<std::uint8_t>(optionalNumber(value, "version", 255).value_or(3));
        }
        return t;
    } catch (const Refusal& r) {
        // Puts the tile in front of the reason; parseManifest then adds the entry, giving
        // "entries[5] (NAME): tiles[2]: "x" is missing".
        refuse(where + r.what);
    }
}

// Nothing when "tiles" is absent or null, as entryJson writes it for a record without a layout. An
// empty list is still a layout, and with any list the size, pixel format and compression become
// required.
std::optional<RecordLayout> layoutFrom(const json& object) {
    const json* tiles = fieldOf(object, "tiles");
    if (!tiles) return std::nullopt;
    if (!tiles->is_array()) refuse("\"tiles\" is not a list");
    if (tiles->size() > 255) {
        refuse("\"tiles\" has " + to_string(tiles->size()) +
               " tiles, more than the 255 a record holds");
    }
    RecordLayout layout;
    layout.width = static_cast<std::uint16_t>(requiredNumber(object, "width", 0xFFFF));
    layout.height = static_cast<std::uint16_t>(requiredNumber(object, "height", 0xFFFF));
    layout.pixelFormat = static_cast<std::uint8_t>(requiredNumber(object, "pixelFormat", 255));
    layout.compression = static_cast<std::uint8_t>(requiredNumber(object, "compression", 255));
    layout.skipFlag =
        static_cast<std::uint8_t>(optionalNumber(object, "skipFlag", 255).value_or(0));
    // Asked only after the header fields are filled in, because it decides whether each tile's
    // scale and version are read.
    const bool dct = layout.codec() == grp::Compression::Dct;
    for (std::size_t i = 0; i < tiles->size(); ++i) {
        layout.tiles.push_back(tileFrom((*tiles)[i], dct, i));
    }
    if (const json* palette = fieldOf(object, "palette")) {
        if (!palette->is_array() || palette->size() > 256) {
            refuse("\"palette\" is not a list of at most 256 colours");
        }
        for (const json& word : *palette) {
            // A value that is not a string takes the same path as a string of wrong digits, so
            // both get the one message below.
            const auto value =
                word.is_string() ? hexNumber(word.get<std::string>(), 4) : std::nullopt;
            if (!value) refuse("\"palette\" holds a colour that is not 4 hexadecimal digits");
            layout.palette.push_back(static_cast<std::uint16_t>(*value));
        }
    }
    return layout;
}

ManifestEntry entryFrom(const json& object, bool rawNames) {
    if (!object.is_object()) refuse("not an object");
    ManifestEntry e;
    // An archive holds at most 65535 entries, so 0xFFFE is the highest index.
    if (const auto index = optionalNumber(object, "index", 0xFFFE)) {
        e.index = static_cast<std::uint32_t>(*index);
    }
    const auto name = optionalString(object, "name");
    if (!name) refuse("\"name\" is missing");
    e.writtenName = optionalHexBytes(object, "storedName");
    // The stored bytes are kept exactly while "name" still shows the same text, because a
    // conversion there and back may not restore them. With "storedName" 8341, shown as ア, an
    // unchanged name keeps the bytes 83 41. Changed to "B" it is stored as 42, and `renamed` is
    // set because there was a written name to differ from. writtenName holds the old bytes in both
    // cases.
    if (e.writtenName && nameText(*e.writtenName) == *name) {
        e.storedName = e.writtenName;
    } else {
        e.storedName = storedNameFor(*name, rawNames);
        e.renamed = e.writtenName.has_value();
    }
    const auto file = optionalString(object, "file");
    const auto fileBytes = optionalHexBytes(object, "fileBytes");
    // The same rule as for the name: the exact bytes count only while "file" still shows their
    // text, so an edited "file" wins over a "fileBytes" left behind.
    e.file = fileBytes && file && fileText(*fileBytes) == *file ? fileBytes : file;
    if (e.file && (e.file->empty() || e.file->find('\0') != std::string::npos)) {
        refuse("\"file\" names no file");
    }
    e.offset = static_cast<std::uint32_t>(optionalNumber(object, "offset", 0xFFFFFFFF).value_or(0));
    e.size = static_cast<std::uint32_t>(optionalNumber(object, "size", 0xFFFFFF).value_or(0));
    e.recordHash = optionalHash(object, "recordHash");
    if (const auto shares = optionalNumber(object, "sharesRecordWith", 0xFFFE)) {
        e.sharesRecordWith = static_cast<std::uint32_t>(*shares);
    }
    e.layout = layoutFrom(object);
    // Rebuilt apart from the layout, so an entry with null tiles keeps its header. The tile count
    // then is 0; otherwise layoutFrom's limit of 255 lets it fit the byte.
    if (fieldOf(object, "width") && fieldOf(object, "height")) {
        grp::ImageHeader h{};
        h.width = static_cast<std::uint16_t>(requiredNumber(object, "width", 0xFFFF));
        h.height = static_cast<std::uint16_t>(requiredNumber(object, "height", 0xFFFF));
        h.tileCount = static_cast<std::uint8_t>(e.layout ? e.layout->tiles.size() : 0);
        h.skipFlag = static_cast<std::uint8_t>(optionalNumber(object, "skipFlag", 255).value_or(0));
        h.pixelFormat =
            static_cast<std::uint8_t>(optionalNumber(object, "pixelFormat", 255).value_or(0));
        h.compressionByte =
            static_cast<std::uint8_t>(optionalNumber(object, "compression", 255).value_or(0));
        e.header = h;
    }
    if (const json* skipped = fieldOf(object, "skipped")) {
        if (!skipped->is_boolean()) refuse("\"skipped\" is not true or false");
        e.skipped = skipped->get<bool>();
    }
    e.damage = optionalString(object, "damage");
    e.pixelHash = optionalHash(object, "pixelHash");
    return e;
}

}  // namespace

ManifestEntry describeForManifest(std::uint32_t index, const grp::EntryRecord& read,
                                  std::optional<std::uint32_t> sharesRecordWith,
                                  std::optional<std::string> file,
                                  std::optional<std::uint64_t> pixelHash) {
    ManifestEntry e;
    e.index = index;
    e.storedName = read.storedName;
    e.file = std::move(file);
    e.offset = read.entry.recordOffset;
    e.size = read.entry.recordSize;
    e.sharesRecordWith = sharesRecordWith;
    e.pixelHash = pixelHash;
    // A name that cannot be read is told first, and the checks below leave this text in place. The
    // record is still described as far as it goes.
    if (!read.storedName) {
        e.damage = grp::describe(grp::Damage{.kind = grp::DamageKind::NameOutsideDirectory,
                                             .offset = read.entry.nameOffset});
    }
    const grp::ByteView* record = read.record.value();
    // Without bytes there is nothing to hash or parse, so the entry keeps its directory fields and
    // leaves recordHash, header and layout empty.
    if (!record) {
        if (!e.damage) e.damage = grp::describe(read.record.damage());
        return e;
    }
    e.recordHash = fnv1a64(record->bytes());
    e.header = grp::readImageHeader(*record);
    e.skipped = grp::isSkippedRecord(*record);
    e.layout = layoutOfRecord(*record);
    // checkRecord is run here for the reason a layout is missing. A skipped record without one is
    // not called damaged.
    if (!e.layout && !e.skipped && !e.damage) {
        e.damage = grp::describe(grp::checkRecord(*record).damage());
    }
    return e;
}

Manifest manifestOf(std::FILE* archive, const grp::Directory& directory,
                    const std::string& archiveName, const std::vector<WrittenPicture>& written) {
    Manifest manifest{archiveName, directory.header.entryCount, {}};
    // One buffer serves every read, so an entry must be fully described before the next one is
    // read over it.
    std::vector<std::uint8_t> buffer(grp::kRecordBufferSize);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> firstOfRecord;
    for (std::uint32_t i = 0; i < directory.header.entryCount; ++i) {
        const grp::EntryRecord read = grp::readEntryRecord(archive, directory, i, buffer);
        // emplace leaves an existing key alone, so the value is the first entry with this offset
        // and size. If entries 2 and 5 have both in common, 5 gets sharesRecordWith 2 and entry 2
        // gets none. The same offset with another size is a different record.
        const auto first =
            firstOfRecord.emplace(std::pair(read.entry.recordOffset, read.entry.recordSize), i)
                .first->second;
        // `written` goes by entry index and may be shorter than the directory; entries past its
        // end get no file and no pixel hash.
        const WrittenPicture picture = i < written.size() ? written[i] : WrittenPicture{};
        manifest.entries.push_back(
            describeForManifest(i, read, first != i ? std::optional(first) : std::nullopt,
                                picture.file, picture.pixelHash));
    }
    return manifest;
}

std::string manifestText(const Manifest& manifest) {
    ordered_json head;
    head["format"] = kManifestFormat;
    head["version"] = kManifestVersion;
    head["hash"] = kHashName;
    head["archive"] = validUtf8(manifest.archive);
    head["archiveEntries"] = manifest.archiveEntries;
    const auto dump = [](const ordered_json& j) {
        // No indentation, and letters outside ASCII stay as they are. The strict handler throws on
        // text that is not UTF-8, so strings must be made valid before they get here.
        return j.dump(-1, ' ', false, json::error_handler_t::strict);
    };
    std::string text = dump(head);
    // The head is never empty, so cutting its brace leaves an open object to which
    // ",\"entries\":[" can be joined. Each entry then stands on a line of its own, and an empty
    // list still closes as valid JSON.
    text.pop_back();  // the closing brace: the entries follow
    text += ",\"entries\":[";
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        text += (i == 0 ? "\n" : ",\n") + dump(entryJson(manifest.entries[i]));
    }
    text += "\n]}\n";
    return text;
}

// Stops at the first problem, with `error` set and nothing returned; on success `error` is left
// untouched. The format and version are checked before any other field, since the rest has a known
// meaning only under them.
std::optional<Manifest> parseManifest(std::string_view text, bool rawNames, std::string& error) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 3, ...": the
        // library's tag says nothing to the reader.
        if (const auto tag = what.find("] ");
            what.rfind("[json.", 0) == 0 && tag != std::string::npos) {
            what = what.substr(tag + 2);
        }
        error = "not JSON: " + what;
        return std::nullopt;
    }
    // The test for an object must come first: value() throws on any other kind of JSON, and
    // nothing here would catch it. A missing "format" becomes null and so differs.
    if (!doc.is_object() || doc.value("format", json()) != kManifestFormat) {
        error = "not a grptool manifest (its \"format\" is not \"" + std::string(kManifestFormat) +
                "\")";
        return std::nullopt;
    }
    const json version = doc.value("version", json());
    // Compared as JSON values, so a version written as a string does not equal the number.
    if (version != kManifestVersion) {
        error = "the manifest is of version " + (version.is_null() ? "(none)" : version.dump()) +
                "; this grptool reads version " + to_string(kManifestVersion);
        return std::nullopt;
    }
    Manifest manifest;
    try {
        if (const auto hash = optionalString(doc, "hash"); hash && *hash != kHashName) {
            refuse("its hashes are " + *hash + ", and this grptool makes " + kHashName);
        }
        manifest.archive = optionalString(doc, "archive").value_or("");
        manifest.archiveEntries =
            static_cast<std::uint32_t>(optionalNumber(doc, "archiveEntries", 0xFFFF).value_or(0));
    } catch (const Refusal& r) {
        error = r.what;
        return std::nullopt;
    }
    const json* entries = fieldOf(doc, "entries");
    if (!entries || !entries->is_array()) {
        error = "\"entries\" is not a list";
        return std::nullopt;
    }
    if (entries->size() > 0xFFFF) {
        error =
            "it has " + to_string(entries->size()) + " entries, more than the 65535 of an archive";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const json& object = (*entries)[i];
        try {
            manifest.entries.push_back(entryFrom(object, rawNames));
        } catch (const Refusal& r) {
            std::string name;
            if (object.is_object()) {
                // Looked up directly and not with optionalString, which would throw a new Refusal
                // out of this handler when "name" is not a string. The entry is then told by its
                // position alone.
                if (const auto it = object.find("name"); it != object.end() && it->is_string()) {
                    name = " (" + validUtf8(it->get<std::string>()) + ")";
                }
            }
            error = "entries[" + to_string(i) + "]" + name + ": " + r.what;
            return std::nullopt;
        }
    }
    return manifest;
}

// Names an entry as parseManifest's errors do, for instance "entries[5] (NAME)". `position` is its
// place in the manifest's list, which may differ from its "index" in the archive.
std::string manifestEntryName(std::size_t position, const ManifestEntry& entry) {
    return "entries[" + to_string(position) + "] (" +
           (entry.storedName ? validUtf8(fileNameOf(*entry.storedName, false)) : "no name") + ")";
}

}  // namespace grptool
