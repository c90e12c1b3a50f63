/*
 * Keeps one status line on a terminal, redrawn in place. start sets the totals and the starting
 * time and draws; advance counts, and redraws once 100 ms have passed since the last drawing. Both
 * get their text from lineAt by way of draw, which leaves `visible` set so that clear knows there
 * is something to erase. When the line is shown, start must come before advance, as the rate is
 * measured from `started`. ClearingBuffer calls clear before it passes characters on.
 */
#include "grptool/text/progress.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace grptool {
namespace {

using namespace std::chrono_literals;

// No more than ten lines a second: more would only flicker.
constexpr auto kRedrawEvery = 100ms;
// The rate of the first moments says little about the rest.
constexpr auto kMeasureAfter = 1s;

// Erases from the cursor to the end of the line.
constexpr const char* kEraseToEnd = "\x1b[K";

// 75 gives "1:15", 3725 gives "1:02:05".
std::string clockTime(std::uint64_t seconds) {
    char text[32];
    const auto h = static_cast<unsigned long long>(seconds / 3600);
    const auto m = static_cast<unsigned>(seconds / 60 % 60),
               s = static_cast<unsigned>(seconds % 60);
    if (h > 0) {
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", m, s);
    }
    return text;
}

}  // namespace

bool terminalTakesEscapes(const char* term) {
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

Progress::Progress(std::ostream& terminal, bool shown, Now now, bool escapes)
    : terminal(terminal), shown(shown), now(std::move(now)), escapes(escapes) {}

Progress::~Progress() { finish(); }

void Progress::start(std::uint64_t itemCount, std::uint64_t byteCount) {
    items = itemCount;
    bytes = byteCount;
    itemsDone = bytesDone = 0;
    if (!shown) return;
    started = now();
    draw(started);
}

void Progress::advance(std::uint64_t more) {
    ++itemsDone;
    bytesDone += more;
    if (!shown) return;
    const Clock::time_point at = now();
    if (at - lastDrawn >= kRedrawEvery) draw(at);
}

void Progress::clear() {
    if (!visible) return;
    if (escapes) {
        terminal << '\r' << kEraseToEnd;
    } else {
        // The second carriage return brings the cursor back to the first column, where the next
        // message starts.
        terminal << '\r' << std::string(drawnLength, ' ') << '\r';
    }
    terminal << std::flush;
    visible = false;
}

// With `shown` false, later calls only count; the destructor's second finish finds nothing visible
// and writes nothing.
void Progress::finish() {
    clear();
    shown = false;
}

std::string Progress::lineAt(Clock::time_point at) const {
    // Items decide only when the total of bytes is zero, and no work at all counts as 100. The
    // division rounds down: 999 of 1000 bytes is 99%.
    const std::uint64_t percent = bytes > 0   ? bytesDone * 100 / bytes
                                  : items > 0 ? itemsDone * 100 / items
                                              : 100;
    char text[128];
    std::snprintf(text, sizeof text, "[%llu/%llu] %3llu%%",
                  static_cast<unsigned long long>(itemsDone),
                  static_cast<unsigned long long>(items), static_cast<unsigned long long>(percent));
    std::string shownLine = text;
    if (at - started < kMeasureAfter) return shownLine;
    const double elapsed = std::chrono::duration<double>(at - started).count();
    const double rate = static_cast<double>(bytesDone) / elapsed;
    std::snprintf(text, sizeof text, "  %.1f MB/s", rate / 1e6);
    shownLine += text;
    // Keeps the division from a zero rate and the unsigned subtraction from wrapping.
    if (rate > 0 && bytesDone < bytes) {
        const double left = static_cast<double>(bytes - bytesDone) / rate;
        // Adding 0.999 before the cut to whole seconds rounds up: 6.2 becomes 7.199 and shows as
        // 0:07.
        shownLine += "  " + clockTime(static_cast<std::uint64_t>(left + 0.999)) + " left";
    }
    return shownLine;
}

void Progress::draw(Clock::time_point at) {
    lastDrawn = at;
    const std::string line = lineAt(at);
    terminal << '\r' << line;
    if (escapes) {
        terminal << kEraseToEnd;
    } else {
        // Spaces over what is left of a longer line drawn before.
        terminal << std::string(drawnLength - std::min(drawnLength, line.size()), ' ');
        // Holds the longest length so far: after lines of 40 and 30 characters it stays 40, so
        // clear covers both.
        drawnLength = std::max(drawnLength, line.size());
    }
    terminal << std::flush;
    visible = true;
}

ClearingBuffer::int_type ClearingBuffer::overflow(int_type c) {
    // An eof carries no character, so the line stays and success is reported.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    progress.clear();
    return target->sputc(traits_type::to_char_type(c));
}

std::streamsize ClearingBuffer::xsputn(const char* s, std::streamsize n) {
    if (n > 0) progress.clear();
    return target->sputn(s, n);
}

int ClearingBuffer::sync() { return target->pubsync(); }

}  // namespace grptool
