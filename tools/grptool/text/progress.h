// The progress line of long grptool runs, on a terminal's standard error:
//   [12/420]  31%  4.2 MB/s  0:07 left
// items done of all, the share of the bytes done, the bytes a second and
// the time left (both once a second has gone by). It is drawn at most ten
// times a second, over itself, and erased at the end and before every
// message that shares the terminal (see ClearingBuffer). A terminal that
// takes no escape sequences (TERM=dumb, or no TERM) gets none: the line is
// drawn and erased with carriage returns and spaces alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

namespace grptool {

// Whether a terminal of this TERM takes escape sequences: not "dumb", nor
// an empty or missing TERM.
[[nodiscard]] bool terminalTakesEscapes(const char* term);

class Progress {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Draws on `terminal` when `shown`; when not, every call does nothing.
    // `escapes`: whether the terminal takes the escape sequence that erases
    // the rest of a line.
    Progress(std::ostream& terminal, bool shown, Now now = &Clock::now,
             bool escapes = terminalTakesEscapes(std::getenv("TERM")));
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();  // erases the line

    // The work ahead: `items` items of `bytes` bytes in all. Draws the line
    // at once, so that it shows from the start of the work.
    void start(std::uint64_t items, std::uint64_t bytes);
    // One more item done, with `bytes` more bytes of the total.
    void advance(std::uint64_t bytes);
    // Erases the line if it shows, for a message to take its place; the
    // next advance draws it again.
    void clear();
    // Erases the line for good: nothing is drawn after this.
    void finish();

  private:
    [[nodiscard]] std::string lineAt(Clock::time_point at) const;
    void draw(Clock::time_point at);

    std::ostream& terminal;
    bool shown;
    Now now;
    bool escapes;
    Clock::time_point started{}, lastDrawn{};
    std::size_t drawnLength = 0;  // of the line drawn last, for erasing it with spaces
    std::uint64_t items = 0, bytes = 0, itemsDone = 0, bytesDone = 0;
    bool visible = false;
};

// Writes through to `target`, erasing the progress line before anything
// it passes on: the stream of warnings and messages that share the
// progress line's terminal.
class ClearingBuffer : public std::streambuf {
  public:
    ClearingBuffer(std::streambuf* target, Progress& progress)
        : target(target), progress(progress) {}

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    std::streambuf* target;
    Progress& progress;
};

}  // namespace grptool
