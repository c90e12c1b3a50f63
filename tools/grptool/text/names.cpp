#include "grptool/text/names.h"

#include "extract/archive_path.h"

namespace grptool {

std::string fileNameOf(const std::string& storedName, bool rawNames) {
    if (rawNames) return storedName;
    return shiftJisToUtf8(storedName).value_or(storedName);
}

std::string entryFileNameOf(const std::string& storedName, bool rawNames) {
    return rawNames ? grp::makeRawEntryName(storedName) : grp::makeEntryName(storedName);
}

}  // namespace grptool
