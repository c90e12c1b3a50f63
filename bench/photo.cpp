/*
 * Turns photographs into the pixel layouts the benchmark data is built from. Loading reads a whole
 * file, picks a decoder by its first bytes and yields tightly packed RGB rows, three bytes a pixel
 * with no padding. Cropping and the conversions index that layout directly, so a Photo whose rgb
 * size differs from width * height * 3 breaks them. The conversions leave their input unchanged
 * and share no state, and failures in loading or writing are thrown as std::runtime_error.
 */
#include "photo.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "common/le_write.h"

namespace grpbench {
namespace {

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit. Bytes 00 00 01 80 give 384.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Photo decodeJpeg(const Bytes& file) {
    // The handle is owned here so that the throws below release it too.
    const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), &tjDestroy);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!tj || tjDecompressHeader3(tj.get(), file.data(), file.size(), &width, &height,
                                   &subsampling, &colourspace) != 0) {
        throw std::runtime_error("not a JPEG file");
    }
    Photo photo{width, height, Bytes(std::size_t(width) * height * 3)};
    // A pitch of 0 means rows without padding, which is how photo.rgb was sized.
    if (tjDecompress2(tj.get(), file.data(), file.size(), photo.rgb.data(), width, 0, height,
                      TJPF_RGB, 0) != 0) {
        throw std::runtime_error(tjGetErrorStr2(tj.get()));
    }
    return photo;
}

// 8-bit RGB or RGBA, non-interlaced: the five row filters of the format.
Photo decodePng(const Bytes& file) {
    static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P',  'N',  'G',
                                                              0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) {
        throw std::runtime_error("not a PNG file");
    }
    int width = 0, height = 0, channels = 0;
    Bytes compressed;
    // A chunk takes 12 bytes besides its body: length, type and checksum. The loop condition
    // guarantees those 12, so the subtraction in the length test cannot wrap below zero.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12) throw std::runtime_error("truncated PNG chunk");
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* body = &file[at + 8];
        if (type == "IHDR") {
            width = static_cast<int>(be32(body));
            height = static_cast<int>(be32(body + 4));
            const int depth = body[8], colour = body[9], interlace = body[12];
            channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (depth != 8 || channels == 0 || interlace != 0) {
                throw std::runtime_error("only 8-bit RGB(A) PNG files without interlace");
            }
        } else if (type == "IDAT") {
            // The image data is one zlib stream that may be split over several IDAT chunks at any
            // byte, so the pieces are joined before inflating.
            compressed.insert(compressed.end(), body, body + length);
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(width) * channels;
    // Every row is preceded by one byte naming its filter, hence stride + 1.
    Bytes raw((stride + 1) * height);
    // Holds the buffer's capacity going in and the inflated length coming out; a stream shorter
    // than the header implies is rejected below.
    uLongf rawSize = raw.size();
    if (width <= 0 ||
        uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
        rawSize != raw.size()) {
        throw std::runtime_error("bad PNG image data");
    }
    Bytes pixels(stride * height);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t filter = raw[r * (stride + 1)];
        const std::uint8_t* in = &raw[r * (stride + 1) + 1];
        std::uint8_t* out = &pixels[r * stride];
        // Predictions use bytes already restored, not the filtered input, so rows must go from top
        // to bottom and bytes from left to right. Neighbours outside the picture count as 0.
        const std::uint8_t* up = r > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= std::size_t(channels) ? out[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= std::size_t(channels) ? up[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    // Takes the neighbour closest to a + b - c, ties going to a, then b. With a =
                    // 100, b = 120 and c = 110 the estimate is 110, the distances are 10, 10 and
                    // 0, and c is chosen.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: throw std::runtime_error("bad PNG row filter");
            }
            // The sum wraps modulo 256 as the format requires: 250 + 10 gives 4.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    Photo photo{width, height, Bytes(std::size_t(width) * height * 3)};
    // Alpha is dropped without blending, so transparent pixels keep their stored colour.
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
        std::memcpy(&photo.rgb[3 * p], &pixels[channels * p], 3);
    }
    return photo;
}

}  // namespace

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    // A failed open leaves the stream in a failed state and the write does nothing, so the one
    // test after it covers both.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Anything without the JPEG start marker goes to the PNG decoder, which throws on a wrong
// signature; an empty file ends there too.
Photo loadPhoto(const std::filesystem::path& path) {
    const Bytes file = readBytes(path);
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return decodeJpeg(file);
    return decodePng(file);
}

// The result always has the requested size: coordinates outside the photo repeat its nearest edge
// pixel. Asking for 384 columns from x = 0 of a 300-pixel-wide photo fills columns 300 to 383 with
// column 299. The photo must hold at least one pixel.
Photo crop(const Photo& photo, int x, int y, int width, int height) {
    Photo out{width, height, Bytes(std::size_t(width) * height * 3)};
    for (int r = 0; r < height; ++r) {
        const int sr = std::clamp(y + r, 0, photo.height - 1);
        for (int c = 0; c < width; ++c) {
            const int sc = std::clamp(x + c, 0, photo.width - 1);
            std::memcpy(&out.rgb[3 * (std::size_t(r) * width + c)],
                        &photo.rgb[3 * (std::size_t(sr) * photo.width + sc)], 3);
        }
    }
    return out;
}

// Keeps the top 3 bits of red, 3 of green and 2 of blue. RGB (200, 100, 50) gives 6, 3 and 0, so
// index 192 + 12 + 0 = 204.
Bytes toIndexed332(const Photo& photo) {
    Bytes out(std::size_t(photo.width) * photo.height);
    for (std::size_t p = 0; p < out.size(); ++p) {
        const std::uint8_t* rgb = &photo.rgb[3 * p];
        out[p] = static_cast<std::uint8_t>((rgb[0] >> 5) << 5 | (rgb[1] >> 5) << 2 | rgb[2] >> 6);
    }
    return out;
}

// Must split the index exactly as toIndexed332 packs it. Each part is scaled to 0..31 so that its
// largest value reaches full intensity; index 204 becomes red 26, green 13, blue 0.
Bytes palette332() {
    Bytes out;
    for (int i = 0; i < 256; ++i) {
        const int red = (i >> 5) * 31 / 7, green = ((i >> 2) & 7) * 31 / 7, blue = (i & 3) * 31 / 3;
        grp::put16le(out, static_cast<std::uint32_t>(red | green << 5 | blue << 10));
    }
    return out;
}

// Two pixels share a byte, the left one in the low four bits; white then black gives 0x0F. With an
// odd width the last column is left out.
Bytes toIndexed4(const Photo& photo) {
    Bytes out(std::size_t(photo.width / 2) * photo.height);
    for (int r = 0; r < photo.height; ++r) {
        for (int c = 0; c + 1 < photo.width; c += 2) {
            auto grey = [&](int column) {
                const std::uint8_t* rgb = &photo.rgb[3 * (std::size_t(r) * photo.width + column)];
                // The weights add up to 256, so white gives 65280 >> 12 = 15 and the result fits
                // four bits.
                return (rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 12;
            };
            out[std::size_t(r) * (photo.width / 2) + c / 2] =
                static_cast<std::uint8_t>(grey(c) | grey(c + 1) << 4);
        }
    }
    return out;
}

// Red sits in the lowest five bits and blue in the highest, as in palette332. RGB (255, 128, 0)
// gives 31 | 16 << 5 = 0x021F.
Bytes toColor15(const Photo& photo) {
    Bytes out(std::size_t(photo.width) * photo.height * 2);
    for (std::size_t p = 0; p < out.size() / 2; ++p) {
        const std::uint8_t* rgb = &photo.rgb[3 * p];
        const int word = rgb[0] >> 3 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3) << 10;
        grp::put16le(out, 2 * p, static_cast<std::uint32_t>(word));
    }
    return out;
}

Bytes toBgr(const Photo& photo) {
    Bytes out(photo.rgb.size());
    for (std::size_t p = 0; p + 2 < out.size(); p += 3) {
        out[p] = photo.rgb[p + 2];
        out[p + 1] = photo.rgb[p + 1];
        out[p + 2] = photo.rgb[p];
    }
    return out;
}

}  // namespace grpbench
