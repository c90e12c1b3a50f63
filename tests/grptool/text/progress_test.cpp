// The progress line, driven by a clock of the test's own.
#include "grptool/text/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using grptool::Progress;
using namespace std::chrono_literals;

struct FakeClock {
    Progress::Clock::time_point at{};
    Progress::Now now() {
        return [this] { return at; };
    }
};

// What was drawn since the last call.
std::string drawn(std::ostringstream& terminal) {
    std::string s = terminal.str();
    terminal.str("");
    return s;
}

TEST(Progress, CountPercentRateAndTimeLeftAtMostTenTimesASecond) {
    FakeClock clock;
    std::ostringstream terminal;
    Progress progress(terminal, true, clock.now());
    progress.start(4, 4'000'000);
    EXPECT_EQ(drawn(terminal), "\r[0/4]   0%\x1b[K");

    clock.at += 50ms;
    progress.advance(1'000'000);
    EXPECT_EQ(drawn(terminal), "");  // too soon after the last line
    clock.at += 100ms;
    progress.advance(1'000'000);
    // No rate in the first second.
    EXPECT_EQ(drawn(terminal), "\r[2/4]  50%\x1b[K");
    clock.at = Progress::Clock::time_point{} + 2s;
    progress.advance(1'000'000);
    // 3 MB in 2 s; 1 MB to go at 1.5 MB/s.
    EXPECT_EQ(drawn(terminal), "\r[3/4]  75%  1.5 MB/s  0:01 left\x1b[K");

    progress.clear();
    EXPECT_EQ(drawn(terminal), "\r\x1b[K");
    progress.clear();
    EXPECT_EQ(drawn(terminal), "");  // nothing shows: nothing to erase

    clock.at += 1h;
    progress.advance(1'000'000);
    EXPECT_EQ(drawn(terminal).substr(0, 16), "\r[4/4] 100%  0.0");
    progress.finish();
    EXPECT_EQ(drawn(terminal), "\r\x1b[K");
    progress.advance(0);
    EXPECT_EQ(drawn(terminal), "");
}

TEST(Progress, HoursLeftAndAHiddenLine) {
    FakeClock clock;
    std::ostringstream terminal;
    {
        Progress progress(terminal, true, clock.now());
        progress.start(10, 10'000);
        drawn(terminal);
        clock.at += 2s;
        progress.advance(1);  // 0.5 bytes a second, 9,999 to go
        EXPECT_EQ(drawn(terminal), "\r[1/10]   0%  0.0 MB/s  5:33:18 left\x1b[K");
    }
    EXPECT_EQ(drawn(terminal), "\r\x1b[K");  // erased when the run ends

    Progress hidden(terminal, false, clock.now());
    hidden.start(3, 30);
    hidden.advance(10);
    hidden.finish();
    EXPECT_EQ(terminal.str(), "");
}

TEST(Progress, MessagesThroughTheClearingBufferEraseTheLineFirst) {
    FakeClock clock;
    std::ostringstream terminal;
    Progress progress(terminal, true, clock.now());
    grptool::ClearingBuffer buffer(terminal.rdbuf(), progress);
    std::ostream messages(&buffer);
    progress.start(2, 0);
    messages << "warning: A: " << 42 << '\n';
    messages << "next\n";  // the line is gone already
    EXPECT_EQ(drawn(terminal), "\r[0/2]   0%\x1b[K\r\x1b[Kwarning: A: 42\nnext\n");
    clock.at += 1s;
    progress.advance(0);  // by count when there are no bytes
    EXPECT_EQ(drawn(terminal), "\r[1/2]  50%  0.0 MB/s\x1b[K");
}

}  // namespace
