/*
 * Takes a thread count from the usable cores, clamped, or from text, refused outside the same
 * range.
 */
#include "pipeline/thread_count.h"

#include <algorithm>
#include <charconv>

#include "platform/platform.h"

namespace grp {

unsigned defaultThreads() { return std::clamp(platform::usableCores(), 1U, kMaxThreads); }

std::optional<unsigned> parseThreadCount(std::string_view text) {
    unsigned count = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Parsing "8x" succeeds but stops at the x, so the end is checked too.
    if (problem != std::errc() || end != text.data() + text.size() || count < 1 ||
        count > kMaxThreads) {
        return std::nullopt;
    }
    return count;
}

}  // namespace grp
