// Reading PNG files on Windows through the Windows Imaging Component, part
// of every Windows since XP SP3 (and of Wine): it takes the file apart,
// inflates and unfilters the rows. The pictures are those that libpng's
// transformations give on Linux (png_read.h): palette PNGs keep their
// palette and indices, read in WIC's own indexed format, with the alpha of
// their tRNS chunk from WIC's palette; every other PNG is
// read in the format WIC's decoder gives (grey of 1 to 16 bits, RGB and
// RGBA of 8 or 16 bits a sample): 16-bit samples are scaled to 8 bits by
// libpng's own rounding, grey of fewer bits widened as libpng widens it. A
// grey PNG (told by its IHDR chunk) keeps its grey level.
#include <windows.h>

#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_view.h"
#include "grptool/picture/png_read.h"

namespace grptool {
namespace {

using std::to_string;

// A COM object released with its owner.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (object != nullptr) object->Release();
    }
    T* operator->() const { return object; }
    T* get() const { return object; }
    T** put() { return &object; }

  private:
    T* object = nullptr;
};

// COM on this thread for the length of one read; a thread that has it in
// another mode keeps it.
class ComThread {
  public:
    ComThread() : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    ~ComThread() {
        if (initialised) CoUninitialize();
    }

  private:
    bool initialised;
};

std::nullopt_t fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
}

std::string hresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// IHDR's colour types: bit 1 colour, 3 a palette.
constexpr std::uint8_t kColourBit = 2;
constexpr std::uint8_t kColourPalette = 3;

// The colour type of IHDR, the first chunk: after the signature, its
// length and type, the width, height and depth.
std::optional<std::uint8_t> colourTypeOf(std::span<const std::uint8_t> file) {
    const grp::ByteView view(file);
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::uint8_t kHeader[4] = {'I', 'H', 'D', 'R'};
    const auto signature = view.subview(0, 8);
    const auto type = view.subview(12, 4);
    if (!signature || !type ||
        !std::equal(signature->bytes().begin(), signature->bytes().end(), std::begin(kSignature)) ||
        !std::equal(type->bytes().begin(), type->bytes().end(), std::begin(kHeader))) {
        return std::nullopt;
    }
    return view.u8(25);
}

// Bits a pixel of WIC's indexed formats, or 0 for another format.
unsigned indexBits(const WICPixelFormatGUID& format) {
    if (format == GUID_WICPixelFormat1bppIndexed) return 1;
    if (format == GUID_WICPixelFormat2bppIndexed) return 2;
    if (format == GUID_WICPixelFormat4bppIndexed) return 4;
    if (format == GUID_WICPixelFormat8bppIndexed) return 8;
    return 0;
}

// A 16-bit sample as 8 bits, as libpng's png_set_scale_16 makes it.
std::uint8_t scale16(std::uint16_t sample) {
    const int high = sample >> 8, low = sample & 0xFF;
    return static_cast<std::uint8_t>(high + (((low - high + 128) * 65535) >> 24));
}

// The rows of `source` as WIC lays them, `stride` bytes each (one byte more
// than the rows, for a picture 0 pixels wide); nullopt with the error where
// they are too large for WIC's sizes or it cannot give them.
std::optional<Bytes> copyRows(IWICBitmapSource* source, std::size_t stride, std::uint32_t height,
                              std::string& error) {
    if (stride * height > UINT_MAX) return fail(error, "the PNG's rows are too large to read");
    Bytes rows(stride * height + 1);
    const HRESULT copied = source->CopyPixels(nullptr, static_cast<UINT>(stride),
                                              static_cast<UINT>(stride * height), rows.data());
    if (FAILED(copied)) {
        return fail(error, "the PNG cannot be decoded: the Windows Imaging Component stops at " +
                               hresultText(copied));
    }
    return rows;
}

std::optional<SourcePicture> readPalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                         unsigned bits, std::uint32_t width, std::uint32_t height,
                                         std::string& error) {
    Com<IWICPalette> palette;
    UINT count = 0;
    if (FAILED(factory->CreatePalette(palette.put())) ||
        FAILED(frame->CopyPalette(palette.get())) || FAILED(palette->GetColorCount(&count))) {
        return fail(error, "the palette PNG has no palette");
    }
    count = std::min<UINT>(count, 256);
    if (count == 0) return fail(error, "the palette PNG has no palette");
    WICColor colours[256] = {};
    UINT got = 0;
    if (FAILED(palette->GetColors(count, colours, &got))) {
        return fail(error, "the palette PNG has no palette");
    }

    const std::size_t stride = (std::size_t{width} * bits + 7) / 8;
    const std::size_t pixelCount = std::size_t{width} * height;
    const std::optional<Bytes> packed = copyRows(frame, stride, height, error);
    if (!packed) return std::nullopt;

    SourcePicture picture;
    picture.width = width;
    picture.height = height;
    for (UINT i = 0; i < got; ++i) {
        const WICColor c = colours[i];
        picture.palette.push_back({static_cast<std::uint8_t>(c >> 16),
                                   static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c)});
        picture.paletteAlpha.push_back(static_cast<std::uint8_t>(c >> 24));
    }
    picture.pixels.resize(pixelCount);
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = packed->data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t{x} * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            const auto index = static_cast<std::uint8_t>((row[bit / 8] >> shift) & mask);
            if (index >= picture.palette.size()) {
                return fail(error, "pixel (" + to_string(x) + ", " + to_string(y) + ") has index " +
                                       to_string(index) + ", beyond the " +
                                       to_string(picture.palette.size()) + "-colour palette");
            }
            picture.pixels[std::size_t{y} * width + x] = index;
        }
    }
    if (std::all_of(picture.paletteAlpha.begin(), picture.paletteAlpha.end(),
                    [](std::uint8_t a) { return a == 255; })) {
        picture.paletteAlpha.clear();
    }
    return picture;
}

// How the samples of one of WIC's formats lie: bits a sample, samples a
// pixel, and which of them is red, green, blue and alpha (-1: none; a grey
// format has its one sample as all three).
struct SampleLayout {
    const WICPixelFormatGUID* format;
    unsigned bits;
    unsigned samples;
    int red, green, blue, alpha;
};

// The formats that WIC's PNG decoder gives for grey and colour PNGs, read
// as they are: converting them would round 16-bit samples otherwise than
// libpng. Any other is converted to 8-bit BGRA.
constexpr SampleLayout kLayouts[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat2bppGray, 2, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat4bppGray, 4, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat8bppGray, 8, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat16bppGray, 16, 1, 0, 0, 0, -1},
    {&GUID_WICPixelFormat24bppBGR, 8, 3, 2, 1, 0, -1},
    {&GUID_WICPixelFormat24bppRGB, 8, 3, 0, 1, 2, -1},
    {&GUID_WICPixelFormat32bppBGR, 8, 4, 2, 1, 0, -1},
    {&GUID_WICPixelFormat32bppBGRA, 8, 4, 2, 1, 0, 3},
    {&GUID_WICPixelFormat32bppRGBA, 8, 4, 0, 1, 2, 3},
    {&GUID_WICPixelFormat48bppRGB, 16, 3, 0, 1, 2, -1},
    {&GUID_WICPixelFormat48bppBGR, 16, 3, 2, 1, 0, -1},
    {&GUID_WICPixelFormat64bppRGBA, 16, 4, 0, 1, 2, 3},
    {&GUID_WICPixelFormat64bppBGRA, 16, 4, 2, 1, 0, 3},
};

const SampleLayout* layoutOf(const WICPixelFormatGUID& format) {
    for (const SampleLayout& layout : kLayouts) {
        if (*layout.format == format) return &layout;
    }
    return nullptr;
}

// Sample `index` of a row as 8 bits: a 16-bit one (little-endian, as WIC
// lays it) rounded as libpng scales it, a smaller one widened by repeating
// its bits as libpng widens grey (a 1-bit 1 is 255, a 2-bit 1 is 85).
std::uint8_t sampleAt(const std::uint8_t* row, std::size_t index, unsigned bits) {
    if (bits == 16) {
        return scale16(static_cast<std::uint16_t>(row[2 * index] | (row[2 * index + 1] << 8)));
    }
    if (bits == 8) return row[index];
    const std::size_t bit = index * bits;
    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    const unsigned value = (row[bit / 8] >> shift) & ((1u << bits) - 1);
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
}

std::optional<SourcePicture> readColour(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                        const WICPixelFormatGUID& format, bool grey,
                                        std::uint32_t width, std::uint32_t height,
                                        std::string& error) {
    static constexpr SampleLayout kConverted = {&GUID_WICPixelFormat32bppBGRA, 8, 4, 2, 1, 0, 3};
    const SampleLayout* layout = layoutOf(format);
    IWICBitmapSource* source = frame;
    Com<IWICFormatConverter> converter;
    if (layout == nullptr) {
        if (FAILED(factory->CreateFormatConverter(converter.put())) ||
            FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom))) {
            return fail(error,
                        "the PNG cannot be decoded: the Windows Imaging Component gives "
                        "no colour of it");
        }
        source = converter.get();
        layout = &kConverted;
    }
    const std::size_t pixelCount = std::size_t{width} * height;
    const std::size_t stride = (std::size_t{width} * layout->samples * layout->bits + 7) / 8;
    const std::optional<Bytes> rows = copyRows(source, stride, height, error);
    if (!rows) return std::nullopt;

    SourcePicture picture;
    picture.width = width;
    picture.height = height;
    picture.grey = grey;
    picture.pixels.resize(3 * pixelCount);
    if (layout->alpha >= 0) picture.alpha.resize(pixelCount);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows->data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t first = std::size_t{x} * layout->samples;
            const std::size_t i = std::size_t{y} * width + x;
            std::uint8_t* out = picture.pixels.data() + 3 * i;
            out[0] = sampleAt(row, first + static_cast<std::size_t>(layout->red), layout->bits);
            // Red, green and blue of a grey picture are its grey level.
            out[1] =
                grey ? out[0]
                     : sampleAt(row, first + static_cast<std::size_t>(layout->green), layout->bits);
            out[2] =
                grey ? out[0]
                     : sampleAt(row, first + static_cast<std::size_t>(layout->blue), layout->bits);
            if (layout->alpha >= 0) {
                picture.alpha[i] =
                    sampleAt(row, first + static_cast<std::size_t>(layout->alpha), layout->bits);
            }
        }
    }
    if (std::all_of(picture.alpha.begin(), picture.alpha.end(),
                    [](std::uint8_t a) { return a == 255; })) {
        picture.alpha.clear();
    }
    return picture;
}

}  // namespace

std::optional<SourcePicture> readPng(std::span<const std::uint8_t> file, std::string& error) {
    const auto colourType = colourTypeOf(file);
    if (!colourType) return fail(error, "not a readable PNG file: it has no PNG header");
    if (file.size() > MAXDWORD) return fail(error, "not a readable PNG file: it is too large");

    const ComThread com;
    Com<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(factory.put()));
    if (FAILED(result)) {
        return fail(error, "the Windows Imaging Component is not there to read PNG files (" +
                               hresultText(result) + ")");
    }
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    // The stream only reads the bytes, although its function takes them
    // as writable.
    result = factory->CreateStream(stream.put());
    if (SUCCEEDED(result)) {
        result = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                              static_cast<DWORD>(file.size()));
    }
    if (SUCCEEDED(result)) {
        result = factory->CreateDecoderFromStream(stream.get(), &GUID_ContainerFormatPng,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put());
    }
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.put());
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
    if (FAILED(result)) {
        return fail(error, "not a readable PNG file: the Windows Imaging Component refuses it (" +
                               hresultText(result) + ")");
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        return fail(error, "the PNG of " + to_string(width) + "x" + to_string(height) +
                               " pixels is larger than 65535 pixels a side");
    }
    if (const auto why = tooManyPixels(width, height)) return fail(error, *why);

    if (*colourType == kColourPalette) {
        const unsigned bits = indexBits(format);
        if (bits == 0) {
            return fail(error,
                        "the Windows Imaging Component gives no palette indices for the "
                        "palette PNG");
        }
        return readPalette(factory.get(), frame.get(), bits, width, height, error);
    }
    return readColour(factory.get(), frame.get(), format, (*colourType & kColourBit) == 0, width,
                      height, error);
}

}  // namespace grptool
