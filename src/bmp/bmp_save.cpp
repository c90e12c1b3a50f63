/*
 * Writes a finished image to disk as a BMP file and turns failures into console messages and a
 * status. writeBmpIn prepares the canvas and tells of an odd name, then hands over to writeRgb, or
 * to setPalette and writeIndexed. Both writers check that the image fits, create the file, send
 * head and rows, and finish it. The nibble exchange changes the caller's canvas in place, so it
 * must happen exactly once for an image before its rows are written.
 */
#include "bmp/bmp_save.h"

#include <algorithm>

#include "bmp/bmp_header.h"
#include "bmp/output_file.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/printable.h"

namespace grp {
namespace {

// The fixed lines for a file that cannot be created, of 16 or 256 colours
// and of 24 bits.
constexpr const char* kIndexedFailure = "file create errror.";
constexpr const char* kRgbFailure = "file create error!";

WriteStatus fail(Console& console, const std::string& path, const std::string& why) {
    console.err << "error: " << escapeControlBytes(path) << ": " << why << '\n';
    return WriteStatus::Failed;
}

// A file that was not written, on the console. One that cannot be created
// is, with FixedLines::Printed, `fixedLine` with the path on `out` and then,
// except on Windows (which prints the fixed line alone, as it always has),
// the system's reason; with FixedLines::Left the reason alone. A name that
// takes no file is a warning about the entry, and the run goes on; anything
// else is an error that ends it. The path shows as every message shows a
// name (common/printable.h), the fixed line's too.
WriteStatus notWritten(Console& console, const std::string& entryName, const std::string& path,
                       const OutputFile& file, const char* fixedLine, FixedLines lines) {
    // The kind recorded by the file picks both the wording and the status. Finishing can also end
    // in a refusal or a failed creation, so callers come here after a failed write as well as
    // after a failed create.
    switch (file.failureKind()) {
        case OutputFailure::NotCreated: {
            bool reason = true;
            if (lines == FixedLines::Printed) {
                // Flushed so that this line comes out before the reason, which goes to the other
                // stream.
                console.out << fixedLine << '[' << escapeControlBytes(path) << "]\n" << std::flush;
#ifdef _WIN32
                reason = false;
#endif
            }
            if (reason) {
                console.err << "error: " << escapeControlBytes(path) << ": " << file.failure()
                            << '\n';
            }
            return WriteStatus::NotCreated;
        }
        case OutputFailure::NameRefused:
        case OutputFailure::InTheWay:
            if (console.clearLineBeforeWarning) console.err << '\r';
            console.err << "warning: " << printableName(entryName) << ": "
                        << escapeControlBytes(path) << ": " << file.failure() << '\n';
            return WriteStatus::Refused;
        case OutputFailure::None:
        case OutputFailure::WriteFailed: break;
    }
    return fail(console, path, file.failure());
}

}  // namespace

void BmpSave::setPalette(ByteView source) {
    // A longer source is cut at the array's size. A shorter one replaces only the front, and the
    // remaining bytes keep what they held, which is zero in a new BmpSave.
    const std::size_t count = std::min(source.size(), palette.size());
    std::copy_n(source.data(), count, palette.begin());
}

void BmpSave::exchangeNibbles(std::span<std::uint8_t> imageBytes) {
    // 0x21 becomes 0x12. A second pass would restore the old order.
    for (std::uint8_t& b : imageBytes) b = static_cast<std::uint8_t>((b >> 4) | ((b & 0x0F) << 4));
}

std::string BmpSave::pathFor(const std::string& folder, const std::string& entryName) {
    return folder + entryName + ".BMP";
}

WriteStatus BmpSave::writeIndexed(const std::string& entryName, std::uint32_t width,
                                  std::uint32_t height, int colours, std::span<std::uint8_t> canvas,
                                  Console& console) {
    const bool nibbles = colours == 16;
    const BmpShape shape =
        bmpShape(nibbles ? CanvasLayout::Nibbles4 : CanvasLayout::Bytes8, width, height);
    const std::uint64_t imageBytes = shape.rowBytes * height;
    const std::string path = pathFor(folder, entryName);
    // Tested before the file is created, so a bad call leaves an existing file alone. Any other
    // colour count was given the 8-bit shape above and is turned away here. The size test also
    // keeps writeBmpRows from throwing over missing rows.
    if ((colours != 16 && colours != 256) || imageBytes > canvas.size()) {
        return fail(console, path, "the image does not fit the canvas");
    }

    OutputFile file;
    if (!file.create(path))
        return notWritten(console, entryName, path, file, kIndexedFailure, lines);

    // `head` is a view into the `header` member, which has room for the largest palette. With 16
    // colours it covers 54 + 64 = 118 bytes.
    const std::span<const std::uint8_t> head =
        writeBmpHeader(header, shape, widenPalette(ByteView(palette), shape.colours));
    // finish runs only once every row is written, since it gives the file its final name. After a
    // failure, discard removes the temporary but keeps the failure's kind and text, which
    // notWritten reads next.
    if (!writeBmpRows(file, head, canvas, shape) || !file.finish()) {
        file.discard();
        return notWritten(console, entryName, path, file, kIndexedFailure, lines);
    }
    return WriteStatus::Written;
}

WriteStatus BmpSave::writeRgb(const std::string& entryName, std::uint32_t width,
                              std::uint32_t height, std::span<const std::uint8_t> canvas,
                              Console& console) {
    const BmpShape shape = bmpShape(CanvasLayout::Rgb24, width, height);
    const std::string path = pathFor(folder, entryName);
    if (shape.rowBytes * height > canvas.size()) {
        return fail(console, path, "the image does not fit the canvas");
    }

    OutputFile file;
    if (!file.create(path)) return notWritten(console, entryName, path, file, kRgbFailure, lines);

    // The shape has no colours at 24 bits, so the empty palette is never read and the head is the
    // 54 header bytes alone.
    const std::span<const std::uint8_t> head = writeBmpHeader(header, shape, {});
    if (!writeBmpRows(file, head, canvas, shape) || !file.finish()) {
        file.discard();
        return notWritten(console, entryName, path, file, kRgbFailure, lines);
    }
    return WriteStatus::Written;
}

int coloursOf(CanvasLayout layout) {
    switch (layout) {
        case CanvasLayout::Nibbles4: return 16;
        case CanvasLayout::Bytes8: return 256;
        case CanvasLayout::Rgb24: return 0;
    }
    // Reached only by a value that is none of the enumerators.
    return 0;
}

void leaveCanvasAsWritten(const FinishedImage& image) {
    if (image.layout != CanvasLayout::Nibbles4) return;
    const std::uint64_t bytes = image.imageBytes();
    // Taking more bytes than the span holds would be undefined. The canvas stays as it is, and
    // writeIndexed then reports that the image does not fit.
    if (bytes > image.canvas.size()) return;
    BmpSave::exchangeNibbles(image.canvas.first(static_cast<std::size_t>(bytes)));
}

void tellNameNotShiftJis(const FinishedImage& image, Console& console) {
    if (image.nameIsShiftJis) return;
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "warning: " << printableName(image.entryName)
                << ": the name is not Shift-JIS; the file is named after its bytes\n";
}

WriteStatus writeBmpIn(const std::string& folder, const FinishedImage& image, Console& console,
                       FixedLines lines) {
    // Done ahead of the writing, so the canvas ends up the same whether or not the file can be
    // written.
    leaveCanvasAsWritten(image);
    tellNameNotShiftJis(image, console);
    BmpSave bmp(folder, lines);
    if (image.colours == 0) {
        return bmp.writeRgb(image.entryName, image.width, image.height, image.canvas, console);
    }
    // Must come before writeIndexed, which widens the colours from the copy held in `bmp`.
    bmp.setPalette(image.palette);
    return bmp.writeIndexed(image.entryName, image.width, image.height, image.colours, image.canvas,
                            console);
}

WriteStatus writeBmp(const FinishedImage& image, Console& console) {
    return writeBmpIn(g_outputDir, image, console, FixedLines::Printed);
}

}  // namespace grp
