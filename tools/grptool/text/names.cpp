/*
 * Turns stored entry names into text and file names, and words the reason when a UTF-8 name has no
 * Shift-JIS form. A failed conversion is no error in fileNameOf: the stored bytes are returned
 * unchanged, so its result need not be UTF-8.
 */
#include "grptool/text/names.h"

#include <cstdio>
#include <string_view>

#include "extract/archive_path.h"
#include "grptool/text/utf8.h"

namespace grptool {
namespace {

// "U+XXXX", at least four hexadecimal digits.
std::string codePointText(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
    return text;
}

}  // namespace

std::string fileNameOf(const std::string& storedName, bool rawNames) {
    if (rawNames) return storedName;
    return shiftJisToUtf8(storedName).value_or(storedName);
}

std::string entryFileNameOf(const std::string& storedName, bool rawNames) {
    return rawNames ? grp::makeRawEntryName(storedName) : grp::makeEntryName(storedName);
}

std::string whyNotShiftJis(const std::string& name) {
    // Converts one character at a time to name the first that fails; `at` stays on a character
    // boundary because it moves by the decoded length.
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
    // Reached for an empty name, or when each character converts on its own.
    return "cannot be written in Shift-JIS";
}

}  // namespace grptool
