// An archive held in memory through libgrp2bmp's C interface, as another
// program uses it: the archive opened, every entry told (with its stored
// name and its record's bytes), one walk of every entry with each picture
// made into its BMP and PNG files, the last entry decoded alone after those
// before it, and the archive opened once more through a reader and walked
// with the last entry alone made an image.
//
// Checked beyond the sanitizers: every call gives a status of the enum, and
// one with words; the entries are the directory's; each picture's pixels,
// stride and palette agree with its format and size, its BMP file is as
// long as its header says; the walk tells each entry once, in order; and the
// last entry decoded alone is the walk's last picture, byte for byte, and so
// is the last image of the reader's walk, whose progress counts every entry
// and record byte once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "grp2bmp/grp2bmp.h"

namespace {

using grpfuzz::check;

void checkStatus(grp2bmp_status status) {
    check(status >= GRP2BMP_OK && status <= GRP2BMP_ERROR_INTERNAL, "a status outside the enum");
    check(status != GRP2BMP_ERROR_INTERNAL, "an internal error");
    check(std::strcmp(grp2bmp_status_message(status), "unknown status") != 0, "a status's words");
}

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The image's BMP file, checked and folded into the sink.
std::vector<std::uint8_t> checkImage(const grp2bmp_image* image, std::uint32_t index) {
    check(grp2bmp_image_index(image) == index, "the image's entry");
    const std::uint32_t width = grp2bmp_image_width(image), height = grp2bmp_image_height(image);
    const grp2bmp_format format = grp2bmp_image_format(image);
    const std::uint32_t colours = grp2bmp_image_colours(image);
    check(format == GRP2BMP_FORMAT_4BIT   ? colours == 16
          : format == GRP2BMP_FORMAT_8BIT ? colours == 256
                                          : format == GRP2BMP_FORMAT_24BIT && colours == 0,
          "the image's format and colours");
    check((grp2bmp_image_palette(image) != nullptr) == (colours != 0), "the palette");
    const std::size_t stride = grp2bmp_image_stride(image);
    check(stride == std::size_t{width} * (colours == 0 ? 3 : 1), "the stride");
    check(stride * height <= 2 * std::size_t{GRP2BMP_CANVAS_BYTES}, "pixels past any canvas");
    grpfuzz::readAll({grp2bmp_image_pixels(image), stride * height});
    if (colours != 0) grpfuzz::readAll({grp2bmp_image_palette(image), 3 * std::size_t{colours}});

    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const grp2bmp_status bmp = grp2bmp_image_bmp(image, &bytes, &size);
    checkStatus(bmp);
    check(bmp == GRP2BMP_OK, "every image has a BMP file");
    check(size >= 54 && bytes[0] == 'B' && bytes[1] == 'M' && le32(bytes + 2) == size,
          "the BMP file's size");
    std::vector<std::uint8_t> file(bytes, bytes + size);
    grp2bmp_bytes_free(bytes);

    // A PNG file of a small picture, at the fastest level.
    if (std::uint64_t{width} * height <= 4096) {
        const grp2bmp_status png = grp2bmp_image_png(image, GRP2BMP_PNG_LEVEL_MIN, &bytes, &size);
        checkStatus(png);
        check((png == GRP2BMP_OK) == (width != 0 && height != 0), "a PNG file of every picture");
        if (png == GRP2BMP_OK) {
            check(size > 8 && bytes[0] == 0x89 && bytes[1] == 'P', "the PNG signature");
            grp2bmp_bytes_free(bytes);
        }
    }
    return file;
}

// The fuzzer's bytes, read at any offset.
struct Held {
    const std::uint8_t* data;
    std::size_t size;
};
long long readHeld(void* context, std::uint64_t offset, void* into, std::size_t n) {
    const Held& held = *static_cast<const Held*>(context);
    if (offset >= held.size) return 0;
    const std::size_t got = std::min<std::uint64_t>(n, held.size - offset);
    std::memcpy(into, held.data + offset, got);
    return static_cast<long long>(got);
}
long long sizeOfHeld(void* context) {
    return static_cast<long long>(static_cast<const Held*>(context)->size);
}

// The walk of the archive `reader` reads, the last of its `count` entries
// alone made an image: that image's BMP file, or none.
std::vector<std::uint8_t> walkToTheLast(const grp2bmp_reader& reader, std::uint32_t count) {
    grp2bmp_archive* archive = nullptr;
    checkStatus(grp2bmp_open_reader(&reader, &archive));
    check(archive != nullptr && grp2bmp_entry_count(archive) == count, "the reader's archive");
    std::vector<std::uint8_t> images(count, 0);
    images.back() = 1;
    const grp2bmp_walk_options options{count, images.data()};
    grp2bmp_walk* walk = nullptr;
    checkStatus(grp2bmp_walk_start_with(archive, &options, &walk));
    grp2bmp_progress start{}, progress{};
    checkStatus(grp2bmp_walk_progress(walk, &start));
    check(start.entries == count && start.entries_told == 0 && start.bytes_told == 0,
          "the progress at the start");
    grp2bmp_decoded decoded{};
    std::vector<std::uint8_t> last;
    std::uint64_t bytes = 0;
    while (grp2bmp_walk_next(walk, &decoded) == GRP2BMP_OK) {
        grp2bmp_entry_info info{};
        checkStatus(grp2bmp_entry(archive, decoded.index, &info));
        bytes += info.record_size;
        checkStatus(grp2bmp_walk_progress(walk, &progress));
        check(progress.entries_told == decoded.index + 1 && progress.bytes_told == bytes,
              "the progress by entries and record bytes");
        check(decoded.image == nullptr || decoded.index + 1 == count, "images of chosen entries");
        if (decoded.image) last = checkImage(decoded.image, decoded.index);
        grp2bmp_decoded_clear(&decoded);
    }
    check(progress.entries_told == count && bytes == start.bytes, "every entry's bytes told");
    grp2bmp_walk_free(walk);
    grp2bmp_close(archive);
    return last;
}

}  // namespace

// Each input takes a few buffers of a megabyte (the walk's and the entry
// table's record buffers, the canvas): a smaller quarantine keeps the run
// well inside the pass's memory limit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grp2bmp_archive* archive = nullptr;
    const grp2bmp_status opened = grp2bmp_open_memory(data, size, &archive);
    checkStatus(opened);
    check((opened == GRP2BMP_OK) == (archive != nullptr), "an archive when opened");
    if (archive == nullptr) {
        check(opened == GRP2BMP_ERROR_DIRECTORY && grp2bmp_last_error()[0] != '\0',
              "the directory's damage in words");
        return 0;
    }
    const std::uint32_t count = grp2bmp_entry_count(archive);
    check(count <= GRP2BMP_MAX_ENTRIES, "more entries than a directory holds");
    // Each entry told reads its record: the first few and the last (an
    // archive may point thousands of entries at its largest record).
    for (std::uint32_t i = 0; i < count; i = i + 1 == 64 && count > 65 ? count - 1 : i + 1) {
        grp2bmp_entry_info info{};
        checkStatus(grp2bmp_entry(archive, i, &info));
        check(info.index == i && info.file_name != nullptr, "the entry's index and name");
        check(info.record_size <= 0xFFFFFF, "a record size of 24 bits");
        if (info.stored_name)
            grpfuzz::readAll(
                {reinterpret_cast<const std::uint8_t*>(info.stored_name), info.stored_name_size});
        if (info.damage) check(info.damage[0] != '\0', "the damage in words");
        const char* stored = nullptr;
        std::size_t storedSize = 0;
        checkStatus(grp2bmp_entry_stored_name(archive, i, &stored, &storedSize));
        check(stored == info.stored_name && storedSize == info.stored_name_size,
              "the stored name from the directory alone");
        std::uint8_t* record = nullptr;
        std::size_t recordSize = 0;
        checkStatus(grp2bmp_entry_record(archive, i, &record, &recordSize));
        check(record == nullptr ? recordSize == 0 : recordSize == info.record_size,
              "a record of the entry's size");
        grpfuzz::readAll({record, recordSize});
        grp2bmp_bytes_free(record);
    }

    grp2bmp_walk* walk = nullptr;
    checkStatus(grp2bmp_walk_start(archive, &walk));
    grp2bmp_decoded decoded{};
    grp2bmp_status status;
    std::uint32_t told = 0;
    std::vector<std::uint8_t> last;
    bool lastIsPicture = false;
    while ((status = grp2bmp_walk_next(walk, &decoded)) == GRP2BMP_OK) {
        check(decoded.index == told++, "each entry once, in order");
        check(decoded.warnings != nullptr, "the warnings");
        const bool picture = decoded.outcome == GRP2BMP_OUTCOME_PICTURE ||
                             decoded.outcome == GRP2BMP_OUTCOME_PICTURE_DAMAGED;
        check(picture == (decoded.image != nullptr), "a picture's image");
        lastIsPicture = picture;
        if (picture) last = checkImage(decoded.image, decoded.index);
        grp2bmp_decoded_clear(&decoded);
    }
    checkStatus(status);
    check(status == GRP2BMP_END && told == count, "every entry told");
    grp2bmp_walk_free(walk);

    if (count != 0) {
        checkStatus(grp2bmp_decode_entry(archive, count - 1, &decoded));
        check((decoded.image != nullptr) == lastIsPicture, "the last entry alone");
        if (decoded.image) {
            check(checkImage(decoded.image, count - 1) == last,
                  "the last entry alone is the walk's last picture");
        }
        grp2bmp_decoded_clear(&decoded);
        Held held{data, size};
        const grp2bmp_reader reader{readHeld, sizeOfHeld, &held};
        check(walkToTheLast(reader, count) == (lastIsPicture ? last : std::vector<std::uint8_t>{}),
              "the reader's walk to the last entry gives the walk's last picture");
    }
    grp2bmp_close(archive);
    return 0;
}
