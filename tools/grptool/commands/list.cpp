/*
 * Lists an archive's entries as a table or as JSON. runList has the library fetch them in index
 * order into rows and prints once all are there, so a library call that fails midway leaves no
 * partial listing on the output. Damage is different from such a failure: the entry stays in the
 * list with its reason, and the exit code tells of it at the end.
 */
#include "grptool/commands/list.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/printable.h"
#include "grp2bmp/grp2bmp.h"
#include "grptool/archive/entry_details.h"
#include "grptool/archive/library_archive.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/display_text.h"
#include "grptool/text/json_text.h"

namespace grptool {
namespace {

using std::to_string;
using Json = nlohmann::ordered_json;

// An entry as the library tells it, with the name `list` shows.
struct Row {
    grp2bmp_entry_info entry;
    std::string name;
};

std::string dumped(const Json& value) {
    return jsonForTerminal(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

// One object; each entry on a line of its own, so that the text can still
// be read and compared line by line.
void printJson(const std::string& archive, const std::vector<Row>& rows, bool rawNames,
               std::ostream& out) {
    out << R"({"format":"grptool-list","version":1,"archive":)" << jsonString(archive, false)
        << R"(,"entries":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const grp2bmp_entry_info& r = rows[i].entry;
        Json entry;
        entry["index"] = r.index;
        entry["name"] = jsonText(rows[i].name, rawNames);
        entry["offset"] = r.record_offset;
        entry["size"] = r.record_size;
        // Nulls go in first so that entries without a header have the same keys in the same order;
        // a later assignment replaces the value and keeps its place.
        entry["width"] = nullptr;
        entry["height"] = nullptr;
        entry["bits"] = nullptr;
        entry["codec"] = nullptr;
        entry["tiles"] = nullptr;
        if (r.has_header != 0) {
            entry["width"] = r.width;
            entry["height"] = r.height;
            // bits can stay null even with a header, when bitsOf has no answer for the format.
            if (const auto bits = bitsOf(r)) entry["bits"] = *bits;
            entry["codec"] = codecName(r.codec);
            entry["tiles"] = r.header_tiles;
        }
        entry["skipped"] = r.skipped != 0;
        entry["damage"] = nullptr;
        if (r.damage != nullptr) entry["damage"] = jsonText(r.damage, false);
        // The separator goes before the entry, so no comma follows the last one. An empty archive
        // closes as "[]" on the same line.
        out << (i == 0 ? "\n  " : ",\n  ") << dumped(entry);
    }
    out << (rows.empty() ? "]}\n" : "\n]}\n");
}

void printTable(const std::vector<Row>& rows, std::ostream& out) {
    // A stored name takes at most 15 bytes, so at most 15 columns.
    constexpr std::size_t kNameColumns = 15;
    char line[256];
    std::snprintf(line, sizeof line, "%5s  %s  %10s  %8s  %11s  %-6s  %-6s  %5s  %s\n", "#",
                  padToWidth("name", kNameColumns).c_str(), "offset", "size", "pixels", "format",
                  "codec", "tiles", "skipped");
    out << line;
    for (const Row& row : rows) {
        const grp2bmp_entry_info& r = row.entry;
        const bool header = r.has_header != 0;
        const std::string pixels = header ? to_string(r.width) + "x" + to_string(r.height) : "-";
        std::snprintf(line, sizeof line, "%5u  ", r.index);
        // Padded by padToWidth because printf widths count bytes, not the columns that multi-byte
        // characters take.
        out << line << padToWidth(grp::escapeControlBytes(row.name), kNameColumns);
        // The strings made inside the call live until the whole statement ends, so their c_str
        // pointers are valid while snprintf reads them.
        std::snprintf(line, sizeof line, "  %10u  %8u  %11s  %-6s  %-6s  %5s  %s", r.record_offset,
                      r.record_size, pixels.c_str(), header ? shownFormat(r).c_str() : "-",
                      header ? codecName(r.codec).c_str() : "-",
                      header ? to_string(r.header_tiles).c_str() : "-",
                      r.skipped != 0 ? "yes" : "no");
        out << line;
        // Written straight to the stream, as its length is not bounded by the line buffer.
        if (r.damage != nullptr) out << "  damaged: " << r.damage;
        out << '\n';
    }
}

}  // namespace

ExitCode runList(const ListCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    const LibraryArchive archive = openLibraryArchive(input, input.path, err);
    if (!archive) return ExitCode::Failed;
    // Each entry's record is read and checked as the walk checks it.
    std::vector<Row> rows;
    bool damaged = false;
    for (std::uint32_t i = 0; i < grp2bmp_entry_count(archive.get()); ++i) {
        Row row{};
        if (!libraryCallDone(grp2bmp_entry(archive.get(), i, &row.entry), input.path, err)) {
            return ExitCode::Failed;
        }
        row.name = shownName(row.entry, command.rawNames);
        // Remembers one damaged entry for the exit code without ending the loop, so the entries
        // after it are still listed.
        damaged = damaged || row.entry.damage != nullptr;
        rows.push_back(std::move(row));
    }
    if (command.json) {
        printJson(input.path, rows, command.rawNames, out);
    } else {
        printTable(rows, out);
    }
    return damaged ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
