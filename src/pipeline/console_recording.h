// ConsoleRecording: a Console whose two streams are kept, in the order
// they were written and with the points at which standard output was
// flushed, to be played back later onto the real console. An entry decoded
// and written while earlier entries are still under way records its
// messages so; played back in entry order, they reach each real stream
// with the same bytes and the same flushes as in a run that handled one
// entry after the other, even where both streams go into one file.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/console.h"

namespace grp {

class ConsoleRecording {
  public:
    explicit ConsoleRecording(bool clearLineBeforeWarning);
    ConsoleRecording(const ConsoleRecording&) = delete;
    ConsoleRecording& operator=(const ConsoleRecording&) = delete;

    [[nodiscard]] Console& console() { return recorded; }
    // Writes what was recorded onto `real`, flushing its standard output
    // where the recorded one was flushed, and forgets it.
    void playBack(Console& real);
    // Forgets what was recorded.
    void clear() { chunks.clear(); }

  private:
    struct Chunk {
        bool toErr = false;
        bool flushed = false;  // the stream was flushed after the text
        std::string text;
    };

    class Recorder : public std::streambuf {
      public:
        Recorder(ConsoleRecording& owner, bool toErr) : owner(owner), toErr(toErr) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

      private:
        ConsoleRecording& owner;
        bool toErr;
    };

    // The chunk that text for this stream goes on.
    Chunk& openChunk(bool toErr);

    std::vector<Chunk> chunks;
    Recorder outBuffer{*this, false};
    Recorder errBuffer{*this, true};
    std::ostream out{&outBuffer};
    std::ostream err{&errBuffer};
    Console recorded;
};

}  // namespace grp
