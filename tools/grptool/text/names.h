// Entry names between the archive and the file system. The archive stores
// names as Shift-JIS (code page 932) bytes; file names here are UTF-8. The
// conversion is that of both programs, common/shift_jis.h.
#pragma once

#include <string>

#include "common/shift_jis.h"

namespace grptool {

using grp::shiftJisToUtf8;
using grp::utf8ToShiftJis;

// The text form of a stored name: UTF-8 from Shift-JIS unless the raw bytes
// are asked for or the bytes are not Shift-JIS.
[[nodiscard]] std::string fileNameOf(const std::string& storedName, bool rawNames);

// The base name of an entry's file: grp2bmp's (grp::makeEntryName), or with
// `rawNames` the stored bytes as they are (grp::makeRawEntryName).
[[nodiscard]] std::string entryFileNameOf(const std::string& storedName, bool rawNames);

// Why a UTF-8 name has no Shift-JIS form, in words that follow the name:
// "holds U+00E9 \"é\", which Shift-JIS cannot write", or that its bytes are
// not UTF-8.
[[nodiscard]] std::string whyNotShiftJis(const std::string& name);

}  // namespace grptool
