/*
 * Both stream buffers append to one shared list of chunks through openChunk, which keeps the order
 * between the streams until playBack writes it out.
 */
#include "pipeline/console_recording.h"

#include <utility>

namespace grp {

ConsoleRecording::ConsoleRecording(bool clearLineBeforeWarning)
    : recorded{out, err, clearLineBeforeWarning} {}

ConsoleRecording::Chunk& ConsoleRecording::openChunk(bool toErr) {
    // A flushed chunk takes no more text, as its flush comes after its text. Two flushes in a row
    // give a second, empty chunk, so that both are played back.
    if (chunks.empty() || chunks.back().toErr != toErr || chunks.back().flushed) {
        Chunk chunk;
        chunk.toErr = toErr;
        chunks.push_back(std::move(chunk));
    }
    return chunks.back();
}

ConsoleRecording::Recorder::int_type ConsoleRecording::Recorder::overflow(int_type c) {
    // No character to store; not_eof reports success, where eof would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    owner.openChunk(toErr).text.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize ConsoleRecording::Recorder::xsputn(const char* s, std::streamsize n) {
    if (n > 0) owner.openChunk(toErr).text.append(s, static_cast<std::size_t>(n));
    return n;
}

int ConsoleRecording::Recorder::sync() {
    owner.openChunk(toErr).flushed = true;
    return 0;
}

void ConsoleRecording::playBack(Console& real) {
    for (const Chunk& chunk : chunks) {
        std::ostream& stream = chunk.toErr ? real.err : real.out;
        stream.write(chunk.text.data(), static_cast<std::streamsize>(chunk.text.size()));
        if (chunk.flushed) stream.flush();
    }
    chunks.clear();
}

}  // namespace grp
