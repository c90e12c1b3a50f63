// grptool pack: pictures in, one archive out.
//
// Every input is read and checked, and every failure reported, before
// anything is written: a run with any failure writes nothing. An input is
// FILE, named after the file without its extension, or FILE=NAME, split at
// the last '=' whose left side names an existing file. The archive is
// written beside the target and renamed over it when complete
// (bmp/output_file.h); an existing file that is not an archive is replaced only
// with --force.
#include "grptool/commands/pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "common/limits.h"
#include "common/printable.h"
#include "extract/grp_directory.h"
#include "grptool/text/names.h"
#include "grptool/text/progress.h"
#include "grptool/text/utf8.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using std::to_string;

struct Input {
    std::string file;
    std::string name;  // UTF-8 unless --raw-names
    bool named = false;
};

Input splitInput(const std::string& argument) {
    for (std::size_t at = argument.rfind('='); at != std::string::npos && at > 0;
         at = argument.rfind('=', at - 1)) {
        std::error_code ec;
        if (fs::exists(argument.substr(0, at), ec)) {
            return {argument.substr(0, at), argument.substr(at + 1), true};
        }
    }
    return {argument, fs::path(argument).stem().string(), false};
}

// "U+XXXX", at least four hexadecimal digits.
std::string codePointText(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
    return text;
}

// Why a UTF-8 name has no Shift-JIS form: the first character that has
// none, or bytes that are not UTF-8.
std::string whyNotShiftJis(const std::string& name) {
    for (std::size_t at = 0; at < name.size();) {
        const auto one = utf8CharAt(std::string_view(name).substr(at));
        if (!one) return "is not UTF-8 text (--raw-names stores the bytes of names as they are)";
        const std::string character = name.substr(at, one->length);
        if (!utf8ToShiftJis(character)) {
            return "holds " + codePointText(one->codePoint) + " \"" + character +
                   "\", which Shift-JIS cannot write";
        }
        at += one->length;
    }
    return "cannot be written in Shift-JIS";
}

// The name as the directory stores it, or nothing with `problem` saying why
// (and how to give another).
std::optional<std::string> storedNameOf(const Input& input, bool rawNames, std::string& problem) {
    const std::string hint = "; give another with " + input.file + "=NAME";
    const std::string quoted = "the name \"" + input.name + "\"";
    if (input.name.empty()) {
        problem = "an empty name cannot be stored" + hint;
        return std::nullopt;
    }
    if (input.name.find('.') != std::string::npos) {
        problem = quoted + " holds a '.', where extraction would cut it" + hint;
        return std::nullopt;
    }
    const auto stored = rawNames ? std::optional(input.name) : utf8ToShiftJis(input.name);
    if (!stored) {
        problem = quoted + " " + whyNotShiftJis(input.name) + hint;
        return std::nullopt;
    }
    if (stored->size() > 15) {
        problem = quoted + " takes " + to_string(stored->size()) + " bytes" +
                  (rawNames ? "" : " as Shift-JIS") + ", more than the 15 an entry name holds" +
                  hint;
        return std::nullopt;
    }
    return stored;
}

// What -o names, checked before anything is read: where the archive goes
// (a link is followed, so that it keeps pointing at the archive) and, with
// --append, the entries already there. Nothing with `problem` when it
// cannot be written.
struct Target {
    fs::path path;
    std::vector<ArchiveEntry> entries;
};

std::optional<Target> checkTarget(const PackCommand& command, std::string& problem) {
    Target target{command.archive, {}};
    if (target.path.filename().empty()) {
        problem = "names no file";
        return std::nullopt;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target.path, ec);
    if (!fs::exists(status)) {
        if (fs::is_symlink(fs::symlink_status(target.path, ec))) {
            problem = "a link to nothing";
            return std::nullopt;
        }
        const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
        if (!fs::is_directory(folder, ec)) {
            problem = "the folder " + folder.string() + " does not exist";
            return std::nullopt;
        }
        return target;
    }
    if (fs::is_symlink(fs::symlink_status(target.path, ec))) {
        target.path = fs::canonical(target.path, ec);
        if (ec) {
            problem = ec.message();
            return std::nullopt;
        }
    }
    if (!fs::is_regular_file(status)) {
        problem = fs::is_directory(status) ? "is a folder" : "is not a regular file";
        return std::nullopt;
    }
    if (command.append) {
        const auto bytes = readWholeFile(target.path, std::uintmax_t{1} << 32, problem);
        const auto entries = bytes ? readArchiveEntries(*bytes, problem) : std::nullopt;
        if (!entries) {
            problem = "cannot append: " + problem;
            return std::nullopt;
        }
        target.entries = *entries;
        return target;
    }
    if (command.force) return target;
    // An archive is what parses as a directory; anything else is kept.
    std::FILE* file = std::fopen(target.path.c_str(), "rb");
    if (file == nullptr) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file, buffer);
    std::fclose(file);
    if (!loaded.value()) {
        problem = "exists and is not an archive (" + grp::describe(loaded.damage()) +
                  "); --force replaces it";
        return std::nullopt;
    }
    return target;
}

// A warning about an input, named as its errors name it: the file as given.
void warnAboutInput(std::ostream& err, const Input& input, const std::string& what) {
    err << "warning: " << grp::escapeControlBytes(input.file) << ": "
        << grp::escapeControlBytes(what) << '\n';
}

struct Packed {
    std::string storedName;
    Bytes record;
};

// One input read, laid onto its background, made a record; its problems
// and warnings are on `err`.
std::optional<Packed> packInput(const Input& input, const PackCommand& command,
                                const std::map<std::string, std::string>& packedNow,
                                std::ostream& err) {
    bool failed = false;
    auto report = [&](const std::string& problem) {
        err << "error: " << grp::escapeControlBytes(input.file) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        failed = true;
    };
    std::string problem;
    const auto stored = storedNameOf(input, command.rawNames, problem);
    if (!stored) {
        report(problem);
    } else if (const auto it = packedNow.find(*stored); it != packedNow.end()) {
        report("the name \"" + input.name + "\" is taken by " + it->second +
               "; give another with " + input.file + "=NAME");
    }
    const auto source = readSourcePicture(input.file, problem);
    if (!source) {
        report(problem);
        return std::nullopt;
    }
    bool transparent = false;
    Picture picture = flatten(*source, command.background.value_or(Rgb{}), transparent);
    if (command.autoPalette) {
        if (auto paletted = paletteOfColours(picture)) picture = std::move(*paletted);
    }
    auto record = buildRecord(picture, command.options, problem);
    if (!record) report(problem);
    if (failed) return std::nullopt;

    if (transparent && !command.background) {
        warnAboutInput(err, input,
                       "transparency dropped (pixels shown on black); use --background RRGGBB to "
                       "blend onto a colour");
    }
    if (picture.height == 0 && (picture.width & 0xFF) == 0x10) {
        warnAboutInput(err, input,
                       "the record of a " + to_string(picture.width) +
                           "x0 picture is one that extraction skips (height 0, width 16 in its "
                           "low byte)");
    }
    return Packed{*stored, std::move(*record)};
}

}  // namespace

std::optional<Rgb> parseColour(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6) return std::nullopt;
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned value = 0;
        for (std::size_t j = 2 * i; j < 2 * i + 2; ++j) {
            const char c = digits[j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

ExitCode runPack(const PackCommand& command, std::ostream& out, std::ostream& err) {
    bool failed = false;
    std::string problem;
    auto target = checkTarget(command, problem);
    if (!target) {
        err << "error: " << command.archive << ": " << problem << '\n';
        failed = true;
    }
    std::vector<ArchiveEntry> entries = target ? target->entries : std::vector<ArchiveEntry>{};
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < entries.size(); ++i) byName.emplace(entries[i].storedName, i);
    // The entries of this run, with the file each came from.
    std::map<std::string, std::string> packedNow;

    // The progress line counts the inputs and their bytes; every message
    // first erases it.
    std::vector<std::uint64_t> sizes;
    std::uint64_t totalBytes = 0;
    for (const std::string& argument : command.images) {
        std::error_code ec;
        const auto size = fs::file_size(splitInput(argument).file, ec);
        sizes.push_back(ec ? 0 : static_cast<std::uint64_t>(size));
        totalBytes += sizes.back();
    }
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress), outBuffer(out.rdbuf(), progress);
    std::ostream messages(&errBuffer), lines(&outBuffer);
    progress.start(command.images.size(), totalBytes);

    for (std::size_t i = 0; i < command.images.size(); ++i) {
        const Input input = splitInput(command.images[i]);
        auto packed = packInput(input, command, packedNow, messages);
        progress.advance(sizes[i]);
        if (!packed) {
            failed = true;
            continue;
        }
        if (command.verbose) lines << grp::escapeControlBytes(input.file) << '\n';
        packedNow.emplace(packed->storedName, input.file);
        if (const auto it = byName.find(packed->storedName); it != byName.end()) {
            entries[it->second].record = std::move(packed->record);
        } else {
            byName.emplace(packed->storedName, entries.size());
            entries.push_back({packed->storedName, std::move(packed->record)});
        }
    }
    progress.finish();
    lines.flush();
    if (failed) {
        err << "error: nothing written to " << command.archive << '\n';
        return ExitCode::Failed;
    }
    const auto archive = buildArchive(entries, problem);
    // Written whole under a temporary name beside the archive and renamed
    // over it, as every output file is (bmp/output_file.h): a failed or
    // interrupted pack leaves the old archive, or nothing.
    if (!archive || !writeWholeFile(target->path, *archive, problem)) {
        err << "error: " << command.archive << ": " << problem << '\n';
        return ExitCode::Failed;
    }
    out << command.images.size() << " pictures packed, " << entries.size() << " entries, "
        << archive->size() << " bytes in " << command.archive << '\n';
    return ExitCode::Done;
}

}  // namespace grptool
