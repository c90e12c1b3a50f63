// One assembled image as it leaves the walk for whatever writes it out, and
// the hook that writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/console.h"

namespace grp {

enum class WriteStatus : std::uint8_t {
    Written,
    NotCreated,  // the file could not be created: nothing was written
    Refused,     // the name takes no file (too long for the file system, or
                 // a folder, pipe or device has it): warned, nothing written
    Failed,      // anything else went wrong
};

// An assembled image: its size (that of the record's header), its layout,
// and the canvas it stands in from the first byte. The record check has
// made sure that the image fits a canvas of kCanvasSize bytes; a writer
// given a smaller canvas finds imageBytes() larger than it. Writers take
// the size from here, never from the globals of the walk.
struct FinishedImage {
    const std::string& entryName;
    std::uint32_t width;   // pixels
    std::uint32_t height;  // pixels
    CanvasLayout layout;
    int colours;                     // 16, 256, or 0 for 24-bit images
    std::span<std::uint8_t> canvas;  // the image in the canvas layout
    ByteView palette;                // 2 * colours bytes of Color15 words
    std::uint32_t entryIndex;        // in the directory (0 for extractImage)
    // The stored name is not Shift-JIS: entryName holds its bytes (on
    // Windows what code page 932 makes of them; see common/shift_jis.h).
    bool nameIsShiftJis = true;

    [[nodiscard]] std::uint64_t rowBytes() const { return canvasRowBytes(layout, width); }
    [[nodiscard]] std::uint64_t imageBytes() const {
        return canvasImageBytes(layout, width, height);
    }
};

// The palette size of a layout: 16, 256, or 0 for 24-bit images.
[[nodiscard]] int coloursOf(CanvasLayout layout);

// Writes one finished image. Every writer first calls leaveCanvasAsWritten,
// whether or not it writes a file: later images show what they do not cover.
// With more than one thread (GraphExtractor::setThreads), writers run on
// several threads at once, each image on one, with a canvas that holds the
// image's bytes alone and a console of the entry's own: a writer must keep
// to the image and console it is given (or guard what else it touches). That
// canvas may be read by other threads at the same time (it may be the
// picture's placement): a writer changes it through leaveCanvasAsWritten
// only, which changes 16-colour images alone, and those get a copy.
using ImageWriter = std::function<WriteStatus(const FinishedImage&, Console&)>;

// Leaves the canvas as a written image leaves it: a 16-colour image's bytes
// nibble-exchanged in place (the left pixel of a pair moves to the high
// nibble, as a 4-bit BMP row has it), the bytes of other layouts and the
// canvas past the image unchanged. The rows are then those of the file.
void leaveCanvasAsWritten(const FinishedImage& image);

// A writer that names a file after the entry first tells, when the stored
// name is not Shift-JIS, that the file is named after its bytes: a warning
// on the console's standard error, the one way both programs say so.
void tellNameNotShiftJis(const FinishedImage& image, Console& console);

}  // namespace grp
