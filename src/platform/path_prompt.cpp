#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp::platform {

namespace {

// The line without the spaces and tabs around it, then without one pair of
// matching quotes around the rest, as a file manager puts them around a
// path it pastes; `quoted` tells whether it had them.
struct Unwrapped {
    std::string_view text;
    bool quoted = false;
};
Unwrapped unwrapped(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (line.size() >= 2 && (line.front() == '\'' || line.front() == '"') &&
        line.back() == line.front()) {
        return {line.substr(1, line.size() - 2), true};
    }
    return {line, false};
}

// Whether `text` ends in a backslash that escapes what follows it (an odd
// run of them).
bool endsInEscape(std::string_view text) {
    const auto last = text.find_last_not_of('\\');
    const std::size_t run = text.size() - (last == std::string_view::npos ? 0 : last + 1);
    return run % 2 == 1;
}

// A path as a shell's completion writes it: each backslash stands for the
// character after it (a lone one at the end stays).
std::string withoutEscapes(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        path += text[i];
    }
    return path;
}

// Whether `text` begins with `start` (lower case), ignoring ASCII case.
bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != start[i]) {
            return false;
        }
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URI (file:///PATH, file://localhost/PATH or
// file:/PATH, as file managers copy a file), each %XX the byte it stands
// for and nothing else changed: the result is a path, read as any typed one
// (no '~', no second decoding). A '%' without two hexadecimal digits is
// itself. Nothing, with `why`, for a file of another host.
std::optional<std::string> pathOfFileUri(std::string_view uri, std::string& why) {
    std::string_view rest = uri.substr(5);  // after "file:"
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        const bool local =
            host.empty() || (host.size() == 9 && startsWithIgnoringCase(host, "localhost"));
        if (!local) {
            why = "the file URI names a file of another computer (" + std::string(host) +
                  "); only file:///PATH and file://localhost/PATH are files here";
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hexDigit(rest[i + 1]) >= 0 &&
            hexDigit(rest[i + 2]) >= 0) {
            path += static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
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
    // '\r' before the line end is dropped. No more is kept than the longest
    // form a path within the limit can be typed in (kMaxChosenLine), so a
    // longer one is refused as soon as it is read, and the rest of the line
    // is not read.
    constexpr std::size_t kMost = kMaxChosenLine;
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
    // A space escaped by a backslash at the end ("my\ ") is the path's.
    const bool escapedSpace = spaceCount > 0 && endsInEscape(kept);
    const Unwrapped typed = unwrapped(kept);
    if (typed.text.empty()) return {ChooseStatus::Cancelled, {}};
    // What a file manager or a shell pastes: a file URI, a path with its
    // characters escaped by backslashes, or one in quotes, taken as it is.
    std::string path;
    if (startsWithIgnoringCase(typed.text, "file:/")) {
        std::string why;
        auto fromUri = pathOfFileUri(typed.text, why);
        if (!fromUri) return {ChooseStatus::Refused, std::move(why)};
        path = std::move(*fromUri);
    } else if (typed.quoted) {
        path = expandedHome(typed.text, home);
    } else {
        // `kept` ends in no space: an unquoted text ends where it ends. An
        // escaped '~' ("\~/x") is a '~', not the home folder.
        path = withoutEscapes(std::string(typed.text) + (escapedSpace ? " " : ""));
        if (!typed.text.starts_with('\\')) path = expandedHome(path, home);
    }
    if (path.find('\0') != std::string::npos) {
        return {ChooseStatus::Refused, "the path holds a NUL character, which no file name holds"};
    }
    if (path.empty()) return {ChooseStatus::Cancelled, {}};
    if (path.size() > kMaxChosenPath) return {ChooseStatus::TooLong, {}};
    return {ChooseStatus::Chosen, std::move(path)};
}

}  // namespace grp::platform
