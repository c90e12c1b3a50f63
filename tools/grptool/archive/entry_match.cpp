#include "grptool/archive/entry_match.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/shift_jis.h"
#include "grptool/text/names.h"
#include "grptool/text/utf8.h"

namespace grptool {
namespace {

// One character of a pattern or a name: a code point, or a byte that
// begins no UTF-8 sequence, set apart above every code point so that it
// never equals one.
struct Char {
    std::uint32_t code;
    std::size_t size;
};

constexpr std::uint32_t kLoneByte = 0x110000;

Char charAt(std::string_view s, std::size_t at) {
    if (const auto one = utf8CharAt(s.substr(at))) return {one->codePoint, one->length};
    return {kLoneByte + static_cast<unsigned char>(s[at]), 1};
}

std::uint32_t lower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
std::uint32_t upper(std::uint32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The character as a name is matched: a Shift-JIS form that code page 932
// reads as another character is that character (〜 is ～), and A-Z is a-z.
std::uint32_t matchedForm(std::uint32_t c) {
    return lower(c < kLoneByte ? grp::codePage932Form(c) : c);
}

bool sameChar(std::uint32_t a, std::uint32_t b) { return matchedForm(a) == matchedForm(b); }

// Whether two names are the same, character by character as sameChar tells.
bool sameName(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const Char x = charAt(a, i), y = charAt(b, j);
        if (!sameChar(x.code, y.code)) return false;
        i += x.size;
        j += y.size;
    }
    return i == a.size() && j == b.size();
}

// Whether `c` lies in the range, either case of an ASCII letter; an end of
// the range matches as sameChar tells (〜 is ～).
bool inRange(std::uint32_t c, std::uint32_t low, std::uint32_t high) {
    if (sameChar(c, low) || sameChar(c, high)) return true;
    for (const std::uint32_t form : {c, lower(c), upper(c)}) {
        if (form >= low && form <= high) return true;
    }
    return false;
}

// The set at `at` (the '['): whether it holds `c`, and the pattern bytes it
// takes. Nothing when no ']' closes it; the '[' is then a character.
struct SetMatch {
    bool holds;
    std::size_t size;
};
std::optional<SetMatch> matchSet(std::string_view pattern, std::size_t at, std::uint32_t c) {
    std::size_t i = at + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool holds = false;
    bool first = true;
    auto element = [&]() {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        const Char e = charAt(pattern, i);
        i += e.size;
        return e.code;
    };
    while (i < pattern.size()) {
        if (pattern[i] == ']' && !first) {
            return SetMatch{holds != negated, i + 1 - at};
        }
        first = false;
        const std::uint32_t low = element();
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            const std::uint32_t high = element();
            if (inRange(c, low, high)) holds = true;
        } else if (sameChar(c, low)) {
            holds = true;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> namesOfEntry(const std::string& stored, bool rawNames) {
    return {entryFileNameOf(stored, rawNames), fileNameOf(stored, rawNames), stored};
}

std::vector<std::vector<std::string>> entryNamesOf(const grp::Directory& directory, bool rawNames) {
    const std::uint32_t count = directory.header.entryCount;
    std::vector<std::vector<std::string>> names(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto stored = grp::readStoredName(directory.bytes, directory.entry(i).nameOffset);
        if (stored) names[i] = namesOfEntry(*stored, rawNames);
    }
    return names;
}

bool globMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    // Where to go on after the last '*' when what follows it fails: the
    // '*' then takes one more character of the text.
    std::optional<std::size_t> starPattern;
    std::size_t starText = 0;
    while (t < text.size()) {
        const Char c = charAt(text, t);
        if (p < pattern.size()) {
            const char op = pattern[p];
            if (op == '*') {
                starPattern = ++p;
                starText = t;
                continue;
            }
            std::optional<std::size_t> used;
            if (op == '?') {
                used = 1;
            } else if (op == '[') {
                if (const auto set = matchSet(pattern, p, c.code)) {
                    if (set->holds) used = set->size;
                } else if (sameChar(c.code, '[')) {
                    used = 1;
                }
            } else {
                std::size_t at = p;
                if (op == '\\' && p + 1 < pattern.size()) ++at;
                const Char want = charAt(pattern, at);
                if (sameChar(c.code, want.code)) used = at - p + want.size;
            }
            if (used) {
                p += *used;
                t += c.size;
                continue;
            }
        }
        if (!starPattern) return false;
        p = *starPattern;
        starText += charAt(text, starText).size;
        t = starText;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool nameChooses(std::string_view name, const std::vector<std::string>& entryNames) {
    // The NAME as given, and without a ".bmp" or ".png" in any case: the
    // extension is taken off the NAME, not put on the entry's names, so
    // that a pattern such as '*g' does not choose every entry by ".png".
    std::string_view stem = name;
    if (name.size() > 4) {
        const std::string_view tail = name.substr(name.size() - 4);
        if (globMatch(".bmp", tail) || globMatch(".png", tail)) stem.remove_suffix(4);
    }
    return std::any_of(entryNames.begin(), entryNames.end(), [&](const std::string& known) {
        return globMatch(name, known) || (stem.size() != name.size() && globMatch(stem, known));
    });
}

Selection selectEntries(const std::vector<std::string>& names,
                        const std::vector<std::vector<std::string>>& entryNames) {
    Selection selection;
    const auto entryCount = static_cast<std::uint32_t>(entryNames.size());
    selection.chosen.assign(entryCount, names.empty());
    std::vector<bool> used(names.size(), false);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (nameChooses(names[n], entryNames[i])) {
                selection.chosen[i] = true;
                used[n] = true;
            }
        }
        if (selection.chosen[i]) {
            ++selection.count;
            selection.walk = i + 1;
        }
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
        const bool reported = std::find(selection.unmatched.begin(), selection.unmatched.end(),
                                        names[n]) != selection.unmatched.end();
        if (!used[n] && !reported) selection.unmatched.push_back(names[n]);
    }
    return selection;
}

std::vector<std::size_t> entriesReplaced(const std::vector<std::string>& storedNames,
                                         const std::string& name, bool rawNames) {
    for (const bool byFileName : {false, true}) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < storedNames.size(); ++i) {
            const std::vector<std::string> names = namesOfEntry(storedNames[i], rawNames);
            // namesOfEntry: the file name first, then the stored name's forms.
            const auto first = names.begin() + (byFileName ? 0 : 1);
            const auto last = byFileName ? names.begin() + 1 : names.end();
            if (std::any_of(first, last, [&](const std::string& candidate) {
                    return sameName(candidate, name);
                })) {
                found.push_back(i);
            }
        }
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<std::uint32_t> entriesNamed(const grp::Directory& directory, const std::string& name) {
    return entriesNamed(entryNamesOf(directory, false), name);
}

std::vector<std::uint32_t> entriesNamed(const std::vector<std::vector<std::string>>& entryNames,
                                        const std::string& name) {
    const auto count = static_cast<std::uint32_t>(entryNames.size());
    if (name.size() > 1 && name[0] == '#') {
        std::uint32_t index = 0;
        const char* end = name.data() + name.size();
        const auto [at, ec] = std::from_chars(name.data() + 1, end, index);
        if (ec == std::errc{} && at == end && index < count) return {index};
        return {};
    }
    // Every other NAME as extract takes it.
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (nameChooses(name, entryNames[i])) found.push_back(i);
    }
    return found;
}

}  // namespace grptool
