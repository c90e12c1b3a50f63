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
};

// C0 (an escape sequence that sets the window title, ended by BEL), DEL, C1
// as UTF-8 (CSI, U+009B) and C1 as a byte that lies in no character (a
// raw CSI). None is Shift-JIS, so grptool shows and names them by their
// bytes as well.
inline const std::vector<ControlName>& controlNames() {
    static const std::vector<ControlName> names = {
        {"C0", "T\x1B]0;X\x07", "T\\x1B]0;X\\x07"},
        {"DEL", "DEL\x7F", "DEL\\x7F"},
        {"C1 in UTF-8",
         "U8\xC2\x9B"
         "2J",
         "U8\\xC2\\x9B2J"},
        {"a raw C1 byte",
         "RAW\x9B"
         "2J",
         "RAW\\x9B2J"},
    };
    return names;
}

}  // namespace grptest
