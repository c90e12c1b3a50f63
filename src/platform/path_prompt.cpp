#include "common/limits.h"
#include "platform/platform.h"

namespace grp::platform {

ChosenPath readChosenPath(std::istream& in, std::ostream* prompt) {
    if (prompt != nullptr) {
        *prompt << "Path of GRAPH.GRP (empty to cancel): " << std::flush;
    }
    std::string line;
    if (!std::getline(in, line)) return {ChooseStatus::Cancelled, {}};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return {ChooseStatus::Cancelled, {}};
    if (line.size() > kMaxChosenPath) return {ChooseStatus::TooLong, {}};
    return {ChooseStatus::Chosen, line};
}

}  // namespace grp::platform
