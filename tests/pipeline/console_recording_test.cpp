// ConsoleRecording against writing straight onto the console: played back,
// a recording gives each stream the bytes, the order and the flushes of the
// direct writes, with both streams going into one file.
#include "pipeline/console_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/console.h"

namespace {

// A stream's buffer that passes its text into `sink`, either at once (as
// standard error does) or only when flushed (as standard output does into a
// file); each flush leaves a mark naming the stream. Two of them on one sink
// stand for both streams redirected into one file.
class SinkBuffer : public std::streambuf {
  public:
    SinkBuffer(std::string& sink, bool heldUntilFlushed, const char* mark)
        : sink(sink), heldUntilFlushed(heldUntilFlushed), mark(mark) {}

    // What is still held goes out, as at the program's exit.
    void close() {
        sink += held;
        held.clear();
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char text = traits_type::to_char_type(c);
        (void)xsputn(&text, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        (heldUntilFlushed ? held : sink).append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        close();
        sink += mark;
        return 0;
    }

  private:
    std::string& sink;
    bool heldUntilFlushed;
    const char* mark;
    std::string held;
};

struct SharedFile {
    std::string text;
    SinkBuffer outBuffer{text, true, "[out flushed]"};
    SinkBuffer errBuffer{text, false, "[err flushed]"};
    std::ostream out{&outBuffer};
    std::ostream err{&errBuffer};
    grp::Console console{out, err};

    const std::string& closed() {
        outBuffer.close();
        errBuffer.close();
        return text;
    }
};

enum class Stream : std::uint8_t { Out, Err };
enum class How : std::uint8_t { Write, OneCharAtATime, Flush };

struct Step {
    Stream stream;
    How how;
    std::string text = {};
};

void apply(const std::vector<Step>& steps, grp::Console& console) {
    for (const Step& step : steps) {
        std::ostream& stream = step.stream == Stream::Out ? console.out : console.err;
        switch (step.how) {
            case How::Write: stream << step.text; break;
            case How::OneCharAtATime:
                for (const char c : step.text) stream.put(c);
                break;
            case How::Flush: stream.flush(); break;
        }
    }
}

TEST(ConsoleRecording, PlayedBackEachStreamGetsTheBytesOrderAndFlushesOfDirectWrites) {
    using enum Stream;
    using enum How;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"countdown lines flushed around a warning",
         {{Out, Write, "   2\r"},
          {Out, Flush},
          {Err, Write, "warning: A: tile 0: "},
          {Err, Write, "the DCT stream runs past the end of the record\n"},
          {Out, Write, "   1\r"},
          {Out, Flush},
          {Out, Write, "completed!\n"},
          {Out, Flush}}},
        {"standard output left unflushed behind standard error",
         {{Out, Write, "file create errror.[X.BMP]\n"}, {Err, Write, "error: X.BMP\n"}}},
        {"flushes with nothing written, twice in a row",
         {{Out, Flush}, {Out, Flush}, {Err, Flush}, {Out, Write, "a"}, {Err, Flush}}},
        {"standard error flushed inside a line",
         {{Err, Write, "warning: "}, {Err, Flush}, {Out, Write, "x"}, {Err, Write, "B\n"}}},
        {"one character at a time, the streams taking turns",
         {{Out, OneCharAtATime, "   3\r"},
          {Err, OneCharAtATime, "\rwarning\n"},
          {Out, Flush},
          {Out, OneCharAtATime, "   2\r"},
          {Err, Write, "more\n"},
          {Out, Write, "   1\r"},
          {Out, Flush}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFile direct;
        apply(c.steps, direct.console);

        grp::ConsoleRecording recording(false);
        // What was recorded before clear() is forgotten.
        apply({{Out, Write, "gone"}, {Out, Flush}, {Err, Write, "gone"}}, recording.console());
        recording.clear();
        apply(c.steps, recording.console());
        SharedFile played;
        recording.playBack(played.console);
        EXPECT_EQ(played.closed(), direct.closed());

        // Played back, the recording is gone.
        SharedFile again;
        recording.playBack(again.console);
        EXPECT_EQ(again.closed(), "");
    }
}

}  // namespace
