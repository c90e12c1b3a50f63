#include "grptool/text/json_text.h"

#include <nlohmann/json.hpp>

#include "grptool/text/utf8.h"

namespace grptool {

std::string jsonText(const std::string& bytes, bool rawBytes) {
    return !rawBytes && isUtf8(bytes) ? bytes : bytesAsCodePoints(bytes);
}

std::string jsonString(const std::string& text, bool rawBytes) {
    return nlohmann::ordered_json(jsonText(text, rawBytes))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace grptool
