// Makes the inputs of the benchmarks from photographs:
//   dct_tile.bin     one DCT tile of 384 x 400 pixels (the largest 24-bit
//                    picture the canvas holds), coded by grp::encodeDctTile
//   dct_photo.jpg    the same pixels as a 4:2:0 JPEG of about the same size
//   lz8_N.raw/.lz    paletted tile pixels and their LZ streams
//   lz15_N.raw/.lz   15-bit tile pixels and their LZ streams
//   large/GRAPH.GRP  several hundred pictures of every record kind
//   large2, large4/GRAPH.GRP
//                    the same kinds, twice and four times as many pictures
//   game/GRAPH.GRP   337 pictures mixed as a game's archive mixes them:
//                    147 DCT, 130 LZ and 60 stored ones, about 25 MB
//   small/GRAPH.GRP  one picture of each kind
//   costly_dct, costly_lz, costly_stored/GRAPH.GRP
//                    2,729 entries at one offset whose records, 16,870 bytes
//                    and a byte more each, ask for 255 tiles' work over the
//                    whole picture (support/costly_archive.h)
//   costly_*_once/GRAPH.GRP
//                    the same entries all of the first size: one record,
//                    decoded once and replayed, the files written alike
//   ordinary/GRAPH.GRP
//                    small pictures of every kind, as large as costly_dct
//   small1000/GRAPH.GRP
//                    1,000 such small pictures
// Usage: make_bench_data PHOTO_DIR OUT_DIR
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "common/globals.h"
#include "dct/dct_encoder.h"
#include "dct/jpeg_load.h"
#include "lz/lz_encoder.h"
#include "photo.h"
#include "support/archive_builder.h"
#include "support/costly_archive.h"

namespace fs = std::filesystem;
using grpbench::Bytes;
using grpbench::Photo;

namespace {

constexpr int kDctWidth = 384;
constexpr int kDctHeight = 400;
constexpr std::uint8_t kQuantScale = 6;

// The DCT tile of a photo, by the encoder of grptool pack.
Bytes dctTile(const Photo& photo) {
    return grp::encodeDctTile(grpbench::toBgr(photo), photo.width, photo.height, kQuantScale);
}

double psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
    const double mse = sum / double(a.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// The DCT tile decoded by our decoder, as RGB.
Bytes decodeOurs(const Bytes& tile, int width, int height) {
    grp::JpegLoad decoder(width, height);
    (void)decoder.decode(grp::ByteView(tile));
    Bytes rgb(decoder.tilePixels().begin(), decoder.tilePixels().end());
    for (std::size_t p = 0; p < rgb.size(); p += 3) std::swap(rgb[p], rgb[p + 2]);
    return rgb;
}

Bytes compressJpeg(const Photo& photo, int quality) {
    const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitCompress(), &tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), photo.rgb.data(), photo.width, 0, photo.height, TJPF_RGB, &out, &size,
                    TJSAMP_420, quality, 0) != 0) {
        throw std::runtime_error(tjGetErrorStr2(tj.get()));
    }
    Bytes jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

Bytes decompressJpeg(const Bytes& jpeg, int width, int height) {
    const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), &tjDestroy);
    Bytes rgb(std::size_t(width) * height * 3);
    tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0);
    return rgb;
}

// Splits a picture into tiles of at most tileWidth x tileHeight.
template <typename MakeData>
grptest::Image tiled(const Photo& picture, int tileWidth, int tileHeight, MakeData makeData) {
    grptest::Image image;
    image.width = static_cast<std::uint16_t>(picture.width);
    image.height = static_cast<std::uint16_t>(picture.height);
    for (int y = 0; y < picture.height; y += tileHeight) {
        for (int x = 0; x < picture.width; x += tileWidth) {
            const Photo part = grpbench::crop(picture, x, y, std::min(tileWidth, picture.width - x),
                                              std::min(tileHeight, picture.height - y));
            image.tiles.push_back({.width = static_cast<std::uint16_t>(part.width),
                                   .height = static_cast<std::uint16_t>(part.height),
                                   .x = static_cast<std::uint16_t>(x),
                                   .y = static_cast<std::uint16_t>(y),
                                   .data = makeData(part)});
        }
    }
    return image;
}

// Record kinds of the archives, in the order they take turns.
enum class Kind { Stored8, Lz8, Stored4, Lz4, Stored15, Lz15, Dct };
constexpr Kind kKinds[] = {Kind::Stored8,  Kind::Lz8,  Kind::Stored4, Kind::Lz4,
                           Kind::Stored15, Kind::Lz15, Kind::Dct};

Bytes makeRecord(Kind kind, const Photo& source, int turn, bool smaller = false) {
    const auto at = [&](int width, int height) {
        const int x = (turn * 37) % std::max(1, source.width - width + 1);
        const int y = (turn * 53) % std::max(1, source.height - height + 1);
        return grpbench::crop(source, x, y, width, height);
    };
    const auto lz = [](const Bytes& pixels) { return grp::encodeLz(pixels); };
    grptest::Image image;
    switch (kind) {
        case Kind::Stored8:
        case Kind::Lz8:
            image = tiled(at(640, 480), 320, 240, [&](const Photo& p) {
                return kind == Kind::Lz8 ? lz(grpbench::toIndexed332(p))
                                         : grpbench::toIndexed332(p);
            });
            image.pixelFormat = 1;
            image.palette = grpbench::palette332();
            break;
        case Kind::Stored4:
        case Kind::Lz4:
            image = tiled(at(640, 480), 640, 240, [&](const Photo& p) {
                return kind == Kind::Lz4 ? lz(grpbench::toIndexed4(p)) : grpbench::toIndexed4(p);
            });
            image.pixelFormat = 0;
            image.palette = grptest::greyPalette(16);
            break;
        case Kind::Stored15:
        case Kind::Lz15:
            image = tiled(at(384, 400), 384, 200, [&](const Photo& p) {
                return kind == Kind::Lz15 ? lz(grpbench::toColor15(p)) : grpbench::toColor15(p);
            });
            image.pixelFormat = 2;
            break;
        case Kind::Dct:
            image = tiled(smaller ? at(304, 240) : at(kDctWidth, kDctHeight), 384, 208,
                          [&](const Photo& p) { return dctTile(p); });
            break;
    }
    image.compression = kind == Kind::Dct                                              ? 1
                        : kind == Kind::Lz8 || kind == Kind::Lz4 || kind == Kind::Lz15 ? 2
                                                                                       : 0;
    return image.build();
}

// `pictures` records taking turns through the kinds and photos, with every
// 50th entry a placeholder that the skip rule passes over. Names without
// their extension (`shortNames`) let 1,680 pictures into the directory.
Bytes makeArchive(const std::vector<Photo>& photos, int pictures, bool shortNames = false) {
    std::vector<grptest::Entry> entries;
    for (int i = 0; i < pictures; ++i) {
        const Kind kind = kKinds[i % std::size(kKinds)];
        char name[16];
        std::snprintf(name, sizeof name, shortNames ? "P%04d" : "P%04d.GRF", i);
        entries.push_back({name, makeRecord(kind, photos[std::size_t(i) % photos.size()], i)});
        if (i % 50 == 49) {
            // Appended: GCC 12 warns falsely of overlap for "S" + std::string.
            std::string skip = "S";
            skip += std::to_string(i);
            entries.push_back({skip, Bytes{0x10, 0, 0, 0}});
        }
    }
    return grptest::buildArchive(entries);
}

// An archive mixed as a game's: 147 DCT pictures of 304 x 240, 130 LZ ones
// (paletted, 16 colours and 15-bit, of the large archive's sizes) and 60
// stored paletted ones of 640 x 480, in an order fixed by a seeded shuffle.
Bytes makeGameArchive(const std::vector<Photo>& photos) {
    std::vector<Kind> kinds(147, Kind::Dct);
    for (int i = 0; i < 130; ++i)
        kinds.push_back(i % 3 == 0 ? Kind::Lz8 : i % 3 == 1 ? Kind::Lz4 : Kind::Lz15);
    kinds.insert(kinds.end(), 60, Kind::Stored8);
    std::mt19937 random(338);
    for (std::size_t i = kinds.size() - 1; i > 0; --i) {
        std::swap(kinds[i], kinds[random() % (i + 1)]);
    }
    std::vector<grptest::Entry> entries;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "G%03zu.GRF", i);
        entries.push_back({name, makeRecord(kinds[i], photos[i % photos.size()], int(i), true)});
    }
    return grptest::buildArchive(entries);
}

// Small pictures of every kind, taking turns, as many as stay within
// `bytes` bytes of archive, or `pictures` of them.
Bytes makeOrdinary(const std::vector<Photo>& photos, std::size_t bytes, int pictures = 0) {
    std::vector<grptest::Entry> entries;
    Bytes archive = grptest::buildArchive(entries);
    for (int i = 0; pictures == 0 || i < pictures; ++i) {
        const Photo source = grpbench::crop(photos[std::size_t(i) % photos.size()], (i * 41) % 200,
                                            (i * 29) % 150, 96, 64);
        const Kind kind = kKinds[std::size_t(i) % std::size(kKinds)];
        const auto lz = [](const Bytes& pixels) { return grp::encodeLz(pixels); };
        const bool packed = kind == Kind::Lz8 || kind == Kind::Lz4 || kind == Kind::Lz15;
        grptest::Image image;
        switch (kind) {
            case Kind::Stored8:
            case Kind::Lz8:
                image = tiled(source, 48, 64, [&](const Photo& p) {
                    return packed ? lz(grpbench::toIndexed332(p)) : grpbench::toIndexed332(p);
                });
                image.pixelFormat = 1;
                image.palette = grpbench::palette332();
                break;
            case Kind::Stored4:
            case Kind::Lz4:
                image = tiled(source, 96, 32, [&](const Photo& p) {
                    return packed ? lz(grpbench::toIndexed4(p)) : grpbench::toIndexed4(p);
                });
                image.pixelFormat = 0;
                image.palette = grptest::greyPalette(16);
                break;
            case Kind::Stored15:
            case Kind::Lz15:
                image = tiled(source, 96, 32, [&](const Photo& p) {
                    return packed ? lz(grpbench::toColor15(p)) : grpbench::toColor15(p);
                });
                image.pixelFormat = 2;
                break;
            case Kind::Dct:
                image = tiled(source, 96, 64, [&](const Photo& p) { return dctTile(p); });
                break;
        }
        image.compression = kind == Kind::Dct ? 1 : packed ? 2 : 0;
        char name[16];
        std::snprintf(name, sizeof name, "O%03d", i);
        entries.push_back({name, image.build()});
        if (pictures > 0) continue;
        Bytes next = grptest::buildArchive(entries);
        if (next.size() > bytes) return archive;
        archive = std::move(next);
    }
    return grptest::buildArchive(entries);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_data PHOTO_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path photoDir = argv[1], outDir = argv[2];
    fs::create_directories(outDir);
    std::vector<Photo> photos;
    for (const char* name :
         {"coffee.png", "chelsea.png", "astronaut.png", "motorcycle_left.png", "rocket.jpg"}) {
        photos.push_back(grpbench::loadPhoto(photoDir / name));
    }

    // DCT: the middle of the coffee photograph, 384 x 400.
    const Photo dctPhoto =
        grpbench::crop(photos[0], (photos[0].width - kDctWidth) / 2, 0, kDctWidth, kDctHeight);
    const Bytes tile = dctTile(dctPhoto);
    const double pixels = double(kDctWidth) * kDctHeight;
    const double ourBpp = 8.0 * double(tile.size()) / pixels;
    Bytes jpeg;
    int quality = 0;
    for (int q = 1; q <= 100; ++q) {
        Bytes candidate = compressJpeg(dctPhoto, q);
        if (jpeg.empty() || std::abs(8.0 * double(candidate.size()) / pixels - ourBpp) <
                                std::abs(8.0 * double(jpeg.size()) / pixels - ourBpp)) {
            jpeg = std::move(candidate);
            quality = q;
        }
    }
    grpbench::writeBytes(outDir / "dct_tile.bin", tile);
    grpbench::writeBytes(outDir / "dct_photo.jpg", jpeg);
    std::printf(
        "DCT tile %dx%d: %.3f bpp, PSNR %.2f dB; JPEG 4:2:0 quality %d: %.3f bpp, "
        "PSNR %.2f dB\n",
        kDctWidth, kDctHeight, ourBpp, psnr(decodeOurs(tile, kDctWidth, kDctHeight), dctPhoto.rgb),
        quality, 8.0 * double(jpeg.size()) / pixels,
        psnr(decompressJpeg(jpeg, kDctWidth, kDctHeight), dctPhoto.rgb));

    // LZ: one 384 x 400 tile of each photograph, paletted and 15-bit.
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const Photo part = grpbench::crop(photos[i], 0, 0, 384, 400);
        const Bytes indexed = grpbench::toIndexed332(part), direct = grpbench::toColor15(part);
        const std::string n = std::to_string(i);
        grpbench::writeBytes(outDir / ("lz8_" + n + ".raw"), indexed);
        grpbench::writeBytes(outDir / ("lz8_" + n + ".lz"), grp::encodeLz(indexed));
        grpbench::writeBytes(outDir / ("lz15_" + n + ".raw"), direct);
        grpbench::writeBytes(outDir / ("lz15_" + n + ".lz"), grp::encodeLz(direct));
    }

    for (const auto& [name, pictures] : {std::pair{"large", 420}, std::pair{"small", 7},
                                         std::pair{"large2", 840}, std::pair{"large4", 1680}}) {
        const Bytes archive = makeArchive(photos, pictures, pictures > 420);
        fs::create_directories(outDir / name);
        grpbench::writeBytes(outDir / name / "GRAPH.GRP", archive);
        std::printf("%s/GRAPH.GRP: %d pictures, %.1f MB\n", name, pictures,
                    double(archive.size()) / 1e6);
    }

    {
        const Bytes archive = makeGameArchive(photos);
        fs::create_directories(outDir / "game");
        grpbench::writeBytes(outDir / "game" / "GRAPH.GRP", archive);
        std::printf("game/GRAPH.GRP: 337 pictures (147 DCT, 130 LZ, 60 stored), %.1f MB\n",
                    double(archive.size()) / 1e6);
    }

    std::size_t costlyBytes = 0;
    for (const auto& [name, kind] :
         {std::pair{"dct", grptest::CostlyKind::Dct}, std::pair{"lz", grptest::CostlyKind::Lz},
          std::pair{"stored", grptest::CostlyKind::Stored}}) {
        for (const std::int32_t step : {1, 0}) {
            const std::string folder = std::string("costly_") + name + (step == 0 ? "_once" : "");
            const Bytes archive = grptest::CostlyArchive{.kind = kind, .sizeStep = step}.build();
            if (step == 1 && kind == grptest::CostlyKind::Dct) costlyBytes = archive.size();
            fs::create_directories(outDir / folder);
            grpbench::writeBytes(outDir / folder / "GRAPH.GRP", archive);
            std::printf("%s/GRAPH.GRP: 2729 entries at one offset, %zu bytes\n", folder.c_str(),
                        archive.size());
        }
    }
    const Bytes ordinary = makeOrdinary(photos, costlyBytes);
    fs::create_directories(outDir / "ordinary");
    grpbench::writeBytes(outDir / "ordinary" / "GRAPH.GRP", ordinary);
    std::printf("ordinary/GRAPH.GRP: small pictures of every kind, %zu bytes\n", ordinary.size());
    const Bytes smallPictures = makeOrdinary(photos, 0, 1000);
    fs::create_directories(outDir / "small1000");
    grpbench::writeBytes(outDir / "small1000" / "GRAPH.GRP", smallPictures);
    std::printf("small1000/GRAPH.GRP: 1000 pictures of 96 x 64, %zu bytes\n", smallPictures.size());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_data: %s\n", e.what());
    return 1;
}
