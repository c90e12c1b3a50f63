#include "bmp/bmp_save.h"

#include <algorithm>
#include <cstring>

#include "bmp/output_file.h"
#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/globals.h"

namespace grp {
namespace {

// The constant fields of each header; the writers set the computed ones.
constexpr std::array<std::uint8_t, BmpSave::kHeaderSize> kIndexedTemplate = {
    'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // file header: size, offset set later
    40,  0,   0, 0,                                // biSize
    0,   0,   0, 0, 0, 0, 0, 0,                    // biWidth, biHeight
    1,   0,   0, 0,                                // biPlanes, biBitCount
    0,   0,   0, 0, 0, 0, 0, 0,                    // biCompression BI_RGB, biSizeImage
    0,   0,   0, 0, 0, 0, 0, 0,                    // pixels per metre
    0,   0,   0, 0, 0, 0, 0, 0,                    // biClrUsed, biClrImportant
};
constexpr std::array<std::uint8_t, BmpSave::kHeaderSize> kRgbTemplate = {
    'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    0,   24,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

constexpr std::array<std::uint8_t, 3> kZeros{};

// The fixed lines for a file that cannot be created, of 16 or 256 colours
// and of 24 bits.
constexpr const char* kIndexedFailure = "file create errror.";
constexpr const char* kRgbFailure = "file create error!";

// Writes `head` (header and palette), then the rows bottom-up, each followed
// by its zero padding.
bool writeFile(OutputFile& file, std::span<const std::uint8_t> head,
               std::span<const std::uint8_t> canvas, std::uint64_t rowBytes, std::uint32_t height) {
    if (!file.write(head)) return false;
    const std::size_t pad = static_cast<std::size_t>((4 - rowBytes % 4) % 4);
    for (std::uint32_t r = height; r-- > 0;) {
        if (!file.write(canvas.subspan(static_cast<std::size_t>(r * rowBytes),
                                       static_cast<std::size_t>(rowBytes))) ||
            !file.write(std::span(kZeros).first(pad))) {
            return false;
        }
    }
    return true;
}

WriteStatus fail(Console& console, const std::string& path, const std::string& why) {
    console.err << "error: " << path << ": " << why << '\n';
    return WriteStatus::Failed;
}

// A name or path as a warning shows it: control bytes become \xNN, so that
// the warning stays one line.
std::string printable(const std::string& text) {
    if (text.empty()) return "(empty name)";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
    return shown;
}

// A file that was not written, on the console. One that cannot be created
// is `fixedLine` with the path on `out` and then, except on Windows (which
// prints the fixed line alone, as it always has), the system's reason. A
// name that takes no file is a warning about the entry, and the run goes
// on; anything else is an error that ends it.
WriteStatus notWritten(Console& console, const std::string& entryName, const std::string& path,
                       const OutputFile& file, const char* fixedLine) {
    switch (file.failureKind()) {
        case OutputFailure::NotCreated:
            console.out << fixedLine << '[' << path << "]\n" << std::flush;
#ifndef _WIN32
            console.err << "error: " << path << ": " << file.failure() << '\n';
#endif
            return WriteStatus::NotCreated;
        case OutputFailure::NameRefused:
        case OutputFailure::InTheWay:
            if (console.clearLineBeforeWarning) console.err << '\r';
            console.err << "warning: " << printable(entryName) << ": " << printable(path) << ": "
                        << file.failure() << '\n';
            return WriteStatus::Refused;
        case OutputFailure::None:
        case OutputFailure::WriteFailed: break;
    }
    return fail(console, path, file.failure());
}

struct ImageSize {
    std::uint32_t width;
    std::uint32_t height;
};
ImageSize currentImage() {
    return {static_cast<std::uint32_t>(std::max(g_imageWidth, 0)),
            static_cast<std::uint32_t>(std::max(g_imageHeight, 0))};
}

}  // namespace

void BmpSave::setPalette(ByteView source) {
    const std::size_t count = std::min(source.size(), palette.size());
    std::copy_n(source.data(), count, palette.begin());
}

void BmpSave::exchangeNibbles(std::span<std::uint8_t> imageBytes) {
    for (std::uint8_t& b : imageBytes) b = static_cast<std::uint8_t>((b >> 4) | ((b & 0x0F) << 4));
}

std::string BmpSave::pathFor(const std::string& entryName) {
    return g_outputDir + entryName + ".BMP";
}

WriteStatus BmpSave::writeIndexed(const std::string& entryName, int colours,
                                  std::span<std::uint8_t> canvas, Console& console) {
    const auto [width, height] = currentImage();
    const bool nibbles = colours == 16;
    const CanvasLayout layout = nibbles ? CanvasLayout::Nibbles4 : CanvasLayout::Bytes8;
    const std::uint64_t rowBytes = canvasRowBytes(layout, width);
    const std::uint64_t imageBytes = rowBytes * height;
    const std::string path = pathFor(entryName);
    if ((colours != 16 && colours != 256) || imageBytes > canvas.size()) {
        return fail(console, path, "the image does not fit the canvas");
    }

    OutputFile file;
    if (!file.create(path)) return notWritten(console, entryName, path, file, kIndexedFailure);

    const auto count = static_cast<std::uint32_t>(colours);
    const std::uint64_t pad = (4 - rowBytes % 4) % 4;
    std::copy(kIndexedTemplate.begin(), kIndexedTemplate.end(), header.begin());
    put32(&header[2],
          static_cast<std::uint32_t>(4 * count + (rowBytes + pad) * height + kHeaderSize));
    put32(&header[10], static_cast<std::uint32_t>(4 * count + kHeaderSize));
    put32(&header[18], width);
    put32(&header[22], height);
    put16(&header[28], nibbles ? 4 : 8);
    put32(&header[46], count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bgr entry = expandColor15(palette[2 * i], palette[2 * i + 1]);
        std::uint8_t* at = &header[kHeaderSize + 4 * i];
        at[0] = entry.blue;
        at[1] = entry.green;
        at[2] = entry.red;
        at[3] = 0;
    }

    if (!writeFile(file, std::span(header).first(kHeaderSize + 4 * count), canvas, rowBytes,
                   height) ||
        !file.finish()) {
        file.discard();
        return notWritten(console, entryName, path, file, kIndexedFailure);
    }
    return WriteStatus::Written;
}

WriteStatus BmpSave::writeRgb(const std::string& entryName, std::span<const std::uint8_t> canvas,
                              Console& console) {
    const auto [width, height] = currentImage();
    const std::uint64_t rowBytes = canvasRowBytes(CanvasLayout::Rgb24, width);
    const std::string path = pathFor(entryName);
    if (rowBytes * height > canvas.size()) {
        return fail(console, path, "the image does not fit the canvas");
    }

    OutputFile file;
    if (!file.create(path)) return notWritten(console, entryName, path, file, kRgbFailure);

    std::array<std::uint8_t, kHeaderSize> rgbHeader = kRgbTemplate;
    const std::uint64_t pad = (4 - rowBytes % 4) % 4;
    put32(&rgbHeader[2], static_cast<std::uint32_t>((rowBytes + pad) * height + kHeaderSize));
    put32(&rgbHeader[18], width);
    put32(&rgbHeader[22], height);

    if (!writeFile(file, rgbHeader, canvas, rowBytes, height) || !file.finish()) {
        file.discard();
        return notWritten(console, entryName, path, file, kRgbFailure);
    }
    return WriteStatus::Written;
}

}  // namespace grp
