// Entry names that hold a control of each class a terminal acts on, with
// what every message shows of them (common/printable.h): for the tables of
// runs that check each message path of both programs.
#pragma once

#include <string>
#include <vector>

namespace grptest {

struct ControlName {
    const char* kind;
    std::string bytes;  // as stored in the archive, and the file's name
    std::string shown;  // in a message
    bool shiftJis;      // whether the bytes are Shift-JIS text

    // What a program that names a file after the entry warns first: for
    // a name that is not Shift-JIS, that its file is named after its bytes.
    [[nodiscard]] std::string namingWarning() const {
        if (shiftJis) return "";
        return "warning: " + shown +
               ": the name is not Shift-JIS; the file is named after its bytes\n";
    }
};

// C0 (an escape sequence that sets the window title, ended by BEL), DEL, C1
// as UTF-8 (CSI, U+009B) and C1 as a byte that lies in no character (a
// raw CSI). The last two are not Shift-JIS, so both programs show and name
// them by their bytes, and say so.
inline const std::vector<ControlName>& controlNames() {
    static const std::vector<ControlName> names = {
        {"C0", "T\x1B]0;X\x07", "T\\x1B]0;X\\x07", true},
        {"DEL", "DEL\x7F", "DEL\\x7F", true},
        {"C1 in UTF-8",
         "U8\xC2\x9B"
         "2J",
         "U8\\xC2\\x9B2J", false},
        {"a raw C1 byte",
         "RAW\x9B"
         "2J",
         "RAW\\x9B2J", false},
    };
    return names;
}

}  // namespace grptest
