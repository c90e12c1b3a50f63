/*
 * Tries the path as spelled, and lists its folder only when that finds no entry. One match fills
 * `path`; several fill `candidates`, which the message then joins. A folder that can't be listed
 * gives Missing, with no error reported.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/printable.h"
#include "platform/find_file.h"

namespace grp::platform {

namespace {

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Sizes go first: std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

FoundFile findIgnoringCase(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty()) return {};
    // The link itself is checked, so one whose target is gone is still Found.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) {
        return {FindStatus::Found, path, {}};
    }
    const auto slash = path.rfind('/');
    // The slash stays: "disc/GRAPH.GRP" splits into "disc/" and "GRAPH.GRP", and a match joins to
    // "disc/graph.grp".
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return {};

    std::vector<std::string> matches;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    // A failed step ends the loop, and the matches gathered before it still count.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (equalIgnoringAsciiCase(candidate, name)) matches.push_back(folder + candidate);
    }
    std::sort(matches.begin(), matches.end());
    if (matches.size() == 1) return {FindStatus::Found, matches.front(), {}};
    if (matches.empty()) return {};
    return {FindStatus::Ambiguous, {}, matches};
}

std::string severalMatch(const FoundFile& found) {
    std::string names;
    for (const std::string& candidate : found.candidates) {
        names += (names.empty() ? "" : ", ") + escapeControlBytes(candidate);
    }
    return "several files match it ignoring case: " + names + " (give one as it is spelled)";
}

}  // namespace grp::platform
