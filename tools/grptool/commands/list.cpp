#include "grptool/commands/list.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/limits.h"
#include "common/printable.h"
#include "extract/grp_directory.h"
#include "grptool/archive/entry_details.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/display_text.h"
#include "grptool/text/json_text.h"

namespace grptool {
namespace {

using std::to_string;
using Json = nlohmann::ordered_json;

std::string dumped(const Json& value) {
    return jsonForTerminal(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

// One object; each entry on a line of its own, so that the text can still
// be read and compared line by line.
void printJson(const std::string& archive, const std::vector<EntryDetails>& rows, bool rawNames,
               std::ostream& out) {
    out << R"({"format":"grptool-list","version":1,"archive":)" << jsonString(archive, false)
        << R"(,"entries":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryDetails& r = rows[i];
        Json entry;
        entry["index"] = r.index;
        entry["name"] = jsonText(r.name, rawNames);
        entry["offset"] = r.offset;
        entry["size"] = r.size;
        entry["width"] = nullptr;
        entry["height"] = nullptr;
        entry["bits"] = nullptr;
        entry["codec"] = nullptr;
        entry["tiles"] = nullptr;
        if (r.header) {
            entry["width"] = r.header->width;
            entry["height"] = r.header->height;
            if (const auto bits = bitsOf(*r.header)) entry["bits"] = *bits;
            entry["codec"] = codecName(r.header->compression());
            entry["tiles"] = r.header->tileCount;
        }
        entry["skipped"] = r.skipped;
        entry["damage"] = nullptr;
        if (r.damage) entry["damage"] = jsonText(grp::describe(*r.damage), false);
        out << (i == 0 ? "\n  " : ",\n  ") << dumped(entry);
    }
    out << (rows.empty() ? "]}\n" : "\n]}\n");
}

void printTable(const std::vector<EntryDetails>& rows, std::ostream& out) {
    // A stored name takes at most 15 bytes, so at most 15 columns.
    constexpr std::size_t kNameColumns = 15;
    char line[256];
    std::snprintf(line, sizeof line, "%5s  %s  %10s  %8s  %11s  %-6s  %-6s  %5s  %s\n", "#",
                  padToWidth("name", kNameColumns).c_str(), "offset", "size", "pixels", "format",
                  "codec", "tiles", "skipped");
    out << line;
    for (const EntryDetails& r : rows) {
        const std::string pixels =
            r.header ? to_string(r.header->width) + "x" + to_string(r.header->height) : "-";
        std::snprintf(line, sizeof line, "%5u  ", r.index);
        out << line << padToWidth(grp::escapeControlBytes(r.name), kNameColumns);
        std::snprintf(line, sizeof line, "  %10u  %8u  %11s  %-6s  %-6s  %5s  %s", r.offset, r.size,
                      pixels.c_str(), r.header ? shownFormat(*r.header).c_str() : "-",
                      r.header ? codecName(r.header->compression()).c_str() : "-",
                      r.header ? to_string(r.header->tileCount).c_str() : "-",
                      r.skipped ? "yes" : "no");
        out << line;
        if (r.damage) out << "  damaged: " << grp::describe(*r.damage);
        out << '\n';
    }
}

}  // namespace

ExitCode runList(const ListCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    std::vector<std::uint8_t> directoryBuffer, recordBuffer(grp::kRecordBufferSize);
    const auto directory = readDirectory(input.file.get(), input.path, directoryBuffer, err);
    if (!directory) return ExitCode::Failed;
    std::vector<EntryDetails> rows;
    bool damaged = false;
    for (std::uint32_t i = 0; i < directory->header.entryCount; ++i) {
        rows.push_back(
            describeEntry(i, grp::readEntryRecord(input.file.get(), *directory, i, recordBuffer),
                          command.rawNames));
        damaged = damaged || rows.back().damage.has_value();
    }
    if (command.json) {
        printJson(input.path, rows, command.rawNames, out);
    } else {
        printTable(rows, out);
    }
    return damaged ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
