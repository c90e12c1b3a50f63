// Which entries a name on the command line chooses. An entry answers to
// the file name it gets, and to its stored name, converted and as stored.
// The NAMEs of `grptool extract` are shell patterns matched, ignoring the
// case of ASCII letters, against every name an entry answers to, with or
// without a ".BMP" or ".png" extension of their own (in any case); the NAME
// of `grptool info` is the same, or #N.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/grp_directory.h"

namespace grptool {

// The names an entry of stored name `stored` answers to: its file name
// (without extension), its stored name converted from Shift-JIS, and its
// stored name as stored; the first two as stored too with `rawNames`.
[[nodiscard]] std::vector<std::string> namesOfEntry(const std::string& stored, bool rawNames);

// namesOfEntry of every entry of a directory, in directory order; no names
// for an entry whose name cannot be read.
[[nodiscard]] std::vector<std::vector<std::string>> entryNamesOf(const grp::Directory& directory,
                                                                 bool rawNames);

// A shell pattern as fnmatch(3) reads one: `*` any run of characters, `?`
// one character, `[...]` one character of a set (`[!...]` or `[^...]` one
// not in it; `a-z` a range; a `]` first is itself), `\` the next character
// as it is. A character is a whole UTF-8 sequence where the bytes make one,
// else a single byte, so that `?` stands for one letter of a converted name.
// A-Z and a-z match either case, and a character of Shift-JIS's own that
// code page 932 reads as another (〜 U+301C, ‖ − — ¢ £ ¬) matches that one
// (～ U+FF5E, ...: grp::codePage932Form); every other character only itself.
[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text);

// Whether `name` chooses an entry known by `entryNames` (its file name, its
// stored name and so on): it matches one of them as it is or, when it ends
// in ".bmp" or ".png" (any case), without that extension.
[[nodiscard]] bool nameChooses(std::string_view name, const std::vector<std::string>& entryNames);

struct Selection {
    // One flag an entry, in directory order.
    std::vector<bool> chosen;
    // The NAMEs that choose no entry, each once, in the order given.
    std::vector<std::string> unmatched;
    // How many entries are chosen, and how many entries to walk so that
    // the last chosen one is reached (0 when none is chosen).
    std::uint32_t count = 0;
    std::uint32_t walk = 0;
};

// The entries that `names` choose, each entry known by the names in
// `entryNames` (empty for an entry whose names cannot be read); every entry
// when `names` is empty.
[[nodiscard]] Selection selectEntries(const std::vector<std::string>& names,
                                      const std::vector<std::vector<std::string>>& entryNames);

// The entries (of these stored names) that a name given to `pack --append`
// replaces: those whose stored name, converted from Shift-JIS or as stored,
// is the name, its characters compared as globMatch compares them; when there
// are none, those whose file name is (a stored name with a '.' answers to
// what comes before it).
[[nodiscard]] std::vector<std::size_t> entriesReplaced(const std::vector<std::string>& storedNames,
                                                       const std::string& name, bool rawNames);

// The entries that `name` chooses for `info`: "#N" the entry of index N;
// otherwise every entry it chooses as a NAME of extract (nameChooses).
[[nodiscard]] std::vector<std::uint32_t> entriesNamed(const grp::Directory& directory,
                                                      const std::string& name);
// The same of entries known by `entryNames` (namesOfEntry of each, without
// raw names; none for an entry whose name cannot be read).
[[nodiscard]] std::vector<std::uint32_t> entriesNamed(
    const std::vector<std::vector<std::string>>& entryNames, const std::string& name);

}  // namespace grptool
