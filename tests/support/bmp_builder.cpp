/*
 * Turns a described bitmap into the bytes of a BMP file, and encodes pixel values as the data that
 * goes into it. bmpRows and rleData return a plain or run-length coded block that can serve as
 * Bmp::pixels; build() puts the headers, masks and palette in front and copies the block
 * unchanged. The fields are written as given, without a check that they agree, so a fixture can
 * describe a malformed file too. Both encoders index their input from the top row down and need
 * width * height values in it.
 */
#include "support/bmp_builder.h"

#include "common/le_write.h"

namespace grptest {

Bytes Bmp::build() const {
    // The 12-byte header has 16-bit dimensions and no fields for compression, data size or colours
    // used, so those are not written for it.
    const bool core = infoSize == 12;
    Bytes file(14 + infoSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    grp::put32le(file, 14, infoSize);
    if (core) {
        grp::put16le(file, 18, static_cast<std::uint32_t>(width));
        grp::put16le(file, 20, static_cast<std::uint32_t>(height));
        grp::put16le(file, 22, 1);
        grp::put16le(file, 24, bits);
    } else {
        grp::put32le(file, 18, static_cast<std::uint32_t>(width));
        grp::put32le(file, 22, static_cast<std::uint32_t>(height));
        grp::put16le(file, 26, 1);
        grp::put16le(file, 28, bits);
        grp::put32le(file, 30, compression);
        grp::put32le(file, 34, static_cast<std::uint32_t>(pixels.size()));
        grp::put32le(file, 46, coloursUsed);
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const std::size_t at = 54 + 4 * i;
        // The larger headers already cover these bytes: with infoSize 56 the file is 70 long and
        // four masks end right there. After a 40-byte header it is 54 long and each mask extends
        // it.
        if (file.size() < at + 4) file.resize(at + 4);
        grp::put32le(file, at, masks[i]);
    }
    for (const BmpColour& c : palette) {
        file.insert(file.end(), {c.blue, c.green, c.red});
        if (!core) file.push_back(0);
    }
    const std::uint32_t offset = pixelOffset.value_or(static_cast<std::uint32_t>(file.size()));
    if (file.size() < offset) file.resize(offset);
    grp::put32le(file, 10, offset);
    // A given offset decides where the pixels start, whatever precedes it: with 62 bytes of header
    // and palette, 70 leaves 8 zero bytes between and 54 cuts the two colours off.
    file.resize(offset);
    append(file, pixels);
    grp::put32le(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

Bytes bmpRows(const std::vector<std::uint32_t>& values, std::uint32_t width, std::uint32_t height,
              std::uint16_t bits, bool topDown) {
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, 16 bytes.
    const std::size_t rowBytes = (std::size_t{width} * bits + 31) / 32 * 4;
    Bytes rows(rowBytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + (topDown ? y : height - 1 - y) * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = values[std::size_t{y} * width + x];
            if (bits < 8) {
                const std::size_t bit = std::size_t{x} * bits;
                // At 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0. The bits are or-ed into
                // zeroed rows, so a value wider than `bits` would spill into its neighbour.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            } else {
                for (std::uint16_t b = 0; b < bits / 8; ++b) {
                    // Lowest byte first, which turns 0xRRGGBB into the file's blue, green, red.
                    row[x * (bits / 8) + b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    }
    return rows;
}

Bytes rleData(const std::vector<std::uint8_t>& indices, std::uint32_t width, std::uint32_t height,
              std::uint16_t bits) {
    Bytes data;
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* row = indices.data() + std::size_t{height - 1 - r} * width;
        std::uint32_t x = 0;
        auto runAt = [&](std::uint32_t at) {
            std::uint32_t n = 1;
            while (at + n < width && n < 255 && row[at + n] == row[at]) ++n;
            return n;
        };
        while (x < width) {
            std::uint32_t n = runAt(x);
            // After a 0 byte the counts 0, 1 and 2 are marks, so an absolute run needs 3 pixels.
            // With fewer left in the row, short runs are written instead: two differing pixels
            // become two runs of 1.
            if (n >= 3 || width - x < 3) {
                n = std::min<std::uint32_t>(n, width - x);
                data.insert(data.end(),
                            {static_cast<std::uint8_t>(n),
                             static_cast<std::uint8_t>(bits == 8 ? row[x] : row[x] << 4 | row[x])});
                x += n;
                continue;
            }
            // Absolute: up to where a run of 3 begins, at least 3 pixels.
            std::uint32_t end = x;
            while (end < width && end - x < 255 && (end - x < 3 || runAt(end) < 3)) ++end;
            const std::uint32_t count = end - x;
            data.insert(data.end(), {0, static_cast<std::uint8_t>(count)});
            Bytes literal;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (bits == 8) {
                    literal.push_back(row[x + i]);
                } else if (i % 2 == 0) {
                    literal.push_back(static_cast<std::uint8_t>(row[x + i] << 4));
                } else {
                    literal.back() |= row[x + i];
                }
            }
            // The padding is not counted: 3 pixels of RLE8 take 4 bytes, while `count` stays 3.
            if (literal.size() % 2 != 0) literal.push_back(0);
            append(data, literal);
            x = end;
        }
        // Mark 0 ends a line; the last row gets the end-of-picture mark 1 in its place, not after
        // it.
        data.insert(data.end(), {0, static_cast<std::uint8_t>(r + 1 == height ? 1 : 0)});
    }
    if (height == 0) {
        // The end-of-picture mark alone (pushed byte by byte: GCC 12 at -O3
        // takes an insert into the empty vector for an overflow).
        data.push_back(0);
        data.push_back(1);
    }
    return data;
}

}  // namespace grptest
