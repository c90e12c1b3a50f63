#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp::platform {

namespace {

// The line without the spaces and tabs around it, then without one pair of
// matching quotes around the rest, as a file manager puts them around a
// path it pastes.
std::string_view unwrapped(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (line.size() >= 2 && (line.front() == '\'' || line.front() == '"') &&
        line.back() == line.front()) {
        line = line.substr(1, line.size() - 2);
    }
    return line;
}

// "~" and a leading "~/" stand for the home folder when one is known.
std::string expandedHome(std::string_view path, const char* home) {
    const bool tilde = path == "~" || path.starts_with("~/");
    if (!tilde || home == nullptr || *home == '\0') return std::string(path);
    std::string expanded = home;
    std::string_view rest = path.substr(1);
    if (expanded.back() == '/' && rest.starts_with('/')) rest.remove_prefix(1);
    return expanded.append(rest);
}

}  // namespace

ChosenPath readChosenPath(std::istream& in, std::ostream* prompt) {
    return readChosenPath(in, prompt, std::getenv("HOME"));
}

ChosenPath readChosenPath(std::istream& in, std::ostream* prompt, const char* home) {
    if (prompt != nullptr) {
        *prompt << "Path of GRAPH.GRP (empty to cancel): " << std::flush;
    }
    // The line is read a byte at a time and only what can be the path is
    // kept: spaces and tabs around it are passed over as they come (those
    // inside it wait in `spaces` until a byte of the path follows them), a
    // '\r' before the line end is dropped. The path keeps a pair of quotes
    // at most beyond the limit, so a longer one is refused as soon as it is
    // read, and the rest of the line is not read.
    constexpr std::size_t kMost = kMaxChosenPath + 2;
    std::string kept, spaces;
    std::size_t spaceCount = 0;
    bool carriageReturn = false, readAny = false;
    const auto keepSpaces = [&] {
        if (spaceCount > spaces.size()) return false;  // more than the path can hold
        kept += spaces;
        spaces.clear();
        spaceCount = 0;
        return kept.size() <= kMost;
    };
    for (char c = 0; in.get(c);) {
        readAny = true;
        if (c == '\n') break;
        if (carriageReturn) {  // not the line end's: a byte of the path
            carriageReturn = false;
            if (!keepSpaces() || kept.size() == kMost) return {ChooseStatus::TooLong, {}};
            kept += '\r';
        }
        if (c == ' ' || c == '\t') {
            if (kept.empty()) continue;
            if (spaces.size() < kMost) spaces += c;
            ++spaceCount;
            continue;
        }
        if (c == '\r') {
            carriageReturn = true;
            continue;
        }
        if (!keepSpaces() || kept.size() == kMost) return {ChooseStatus::TooLong, {}};
        kept += c;
    }
    if (!readAny) return {ChooseStatus::Cancelled, {}};
    const std::string_view typed = unwrapped(kept);
    if (typed.empty()) return {ChooseStatus::Cancelled, {}};
    std::string path = expandedHome(typed, home);
    if (path.size() > kMaxChosenPath) return {ChooseStatus::TooLong, {}};
    return {ChooseStatus::Chosen, std::move(path)};
}

}  // namespace grp::platform
