/* libgrp2bmp: the pictures of a GRAPH.GRP archive for other programs.
 *
 * The library is the code of grp2bmp and grptool behind a small C
 * interface: it opens an archive (a file or bytes in memory), tells its
 * entries, decodes them in directory order into images with the canvas
 * carried from picture to picture exactly as the programs carry it (what a
 * picture's tiles leave uncovered shows the pictures before it), decodes one
 * chosen entry (the entries before it decoded first for what they leave),
 * and writes an image as the BMP file grp2bmp writes or as the PNG file
 * `grptool extract --png` writes, byte for byte.
 *
 * Everything read from an archive is checked; damage to one entry is that
 * entry's warning, in the words the programs print, and the walk goes on;
 * damage to the directory refuses the archive, where the programs' runs
 * end. Nothing in the library prints, exits or aborts: every failure is a
 * grp2bmp_status, with words for it from grp2bmp_status_message() and the
 * particulars of the last failure on the calling thread from
 * grp2bmp_last_error().
 *
 * Ownership. Every handle (grp2bmp_archive, grp2bmp_walk, grp2bmp_image) is
 * opaque and made by the library; each has one function that frees it, and
 * passing NULL to any of those does nothing. Strings and bytes that a
 * function hands back either belong to a handle (said at the function: valid
 * until that handle is freed, or until the call named) or are the caller's,
 * made by the library and freed with grp2bmp_bytes_free() (files) or
 * grp2bmp_decoded_clear() (a decoded entry's image and warnings). Buffers
 * the caller passes in are only read during the call and never kept.
 *
 * Threads. The library keeps no state of its own between calls but for the
 * words of grp2bmp_last_error(), which each thread has its own of; the
 * decoders keep their working state per thread and per walk (the one
 * process-wide state of the programs, their output folder, the library does
 * not use), so nothing needs to be serialised across handles. So:
 *  - different handles may be used on different threads at once;
 *  - one archive may be used from several threads at once (its entry table
 *    is filled under a lock inside, and every walk reads the archive with a
 *    position of its own); its thread count is read when a walk starts;
 *  - one walk is used by one thread at a time;
 *  - an image is never changed once made and may be read from any thread;
 *  - an archive must outlive its walks.
 * A walk decodes on a thread of its own (and, with a thread count above 1,
 * on a pool of them), one entry ahead of the caller; where no thread can be
 * started (a limit on threads, or on the address space), it runs whole when
 * it starts, on the calling thread, and keeps what it tells until taken.
 *
 * The environment variable GRP2BMP_SIMD=off turns the decoders' processor-
 * specific paths off, as it does for the programs; the pictures are the
 * same either way.
 */
#ifndef GRP2BMP_GRP2BMP_H
#define GRP2BMP_GRP2BMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What marks a function of the library. On Windows nothing: the DLL's
 * exports are listed in a module-definition file when it is built, and a
 * program calls them through the import library (libgrp2bmp.dll.a) or links
 * the static library (libgrp2bmp.a) alike, with no macro to define. */
#if defined(_WIN32)
#define GRP2BMP_API
#elif defined(__GNUC__) || defined(__clang__)
#define GRP2BMP_API __attribute__((visibility("default")))
#else
#define GRP2BMP_API
#endif

/* The library's version, "MAJOR.MINOR.PATCH", that of grp2bmp it was built
 * with. Static text. */
GRP2BMP_API const char* grp2bmp_version(void);

/* ---- Limits: the bounds every archive meets, the programs' own. ---- */

/* The canvas every picture is assembled in: no picture has more bytes in its
 * layout (4-bit: (width + 1) / 2 a row, 8-bit: width, 24-bit: 3 * width). */
#define GRP2BMP_CANVAS_BYTES 462848u
/* The largest record an entry may have; a larger one is that entry's damage. */
#define GRP2BMP_MAX_RECORD_BYTES 1176320u
/* The largest directory (header, entry table and names). */
#define GRP2BMP_MAX_DIRECTORY_BYTES 32768u
/* The most entries a directory can hold: (32,768 - 8) / 12. */
#define GRP2BMP_MAX_ENTRIES 2730u
/* The longest side of a picture: sizes are 16-bit. */
#define GRP2BMP_MAX_SIDE 65535u
/* The most threads a walk uses (grp2bmp_set_threads). */
#define GRP2BMP_MAX_THREADS 64u
/* PNG compression levels (libdeflate's) and the default, that of grptool. */
#define GRP2BMP_PNG_LEVEL_MIN 1
#define GRP2BMP_PNG_LEVEL_MAX 12
#define GRP2BMP_PNG_LEVEL_DEFAULT 5

/* ---- Errors ---- */

/* Every way a call can fail: a closed set; a later version adds none
 * without a new major version. */
typedef enum grp2bmp_status {
    GRP2BMP_OK = 0,
    /* grp2bmp_walk_next: the walk has told its last entry. */
    GRP2BMP_END = 1,
    /* A null handle or pointer, or a value out of its range. */
    GRP2BMP_ERROR_ARGUMENT = 2,
    /* The file cannot be opened or read (grp2bmp_last_error says why). */
    GRP2BMP_ERROR_OPEN = 3,
    /* The archive's directory is damaged: nothing in it can be trusted, and
     * the programs' runs end here. */
    GRP2BMP_ERROR_DIRECTORY = 4,
    /* No entry has that index or name. */
    GRP2BMP_ERROR_NO_ENTRY = 5,
    /* The image cannot be written in that form: a PNG file holds no picture
     * with a side of 0. */
    GRP2BMP_ERROR_ENCODE = 6,
    /* Memory ran out. */
    GRP2BMP_ERROR_NO_MEMORY = 7,
    /* Anything else: a fault of the library's, which grp2bmp_last_error
     * describes. */
    GRP2BMP_ERROR_INTERNAL = 8
} grp2bmp_status;

/* Words for a status, static text; "unknown status" for a value outside the
 * enum. */
GRP2BMP_API const char* grp2bmp_status_message(grp2bmp_status status);

/* The particulars of the last call on this thread that failed ("GRAPH.GRP:
 * No such file or directory", the directory's damage in the programs'
 * words, ...), or "" when none has; at most 1,023 bytes, longer words cut
 * before a character. Valid until the next failing call on this thread; it
 * belongs to the library. */
GRP2BMP_API const char* grp2bmp_last_error(void);

/* Bytes the library made for the caller (grp2bmp_image_bmp,
 * grp2bmp_image_png). */
GRP2BMP_API void grp2bmp_bytes_free(uint8_t* bytes);

/* ---- Archives ---- */

typedef struct grp2bmp_archive grp2bmp_archive;

/* Opens the archive at `path` (UTF-8, or the system's bytes; on Windows
 * UTF-8 alone, opened through the system's wide functions): a file, or a
 * folder standing for the GRAPH.GRP inside it, found ignoring ASCII case as
 * grp2bmp finds it. The file stays open, and is read where it lies, until
 * grp2bmp_close (on Windows others may read and write it meanwhile, not
 * delete or rename it); its directory is read and checked now. A pipe or
 * other file that cannot be read at any position is refused (read it into
 * memory and use grp2bmp_open_memory).
 * On success *archive is the caller's, freed by grp2bmp_close. */
GRP2BMP_API grp2bmp_status grp2bmp_open_path(const char* path, grp2bmp_archive** archive);

/* Opens an archive held in memory: the `size` bytes are copied, so the
 * caller may free them at once. `bytes` may be NULL when `size` is 0. On
 * Windows the copy is a temporary file in the user's temporary folder,
 * which the system deletes when the archive is closed (or the process
 * ends); GRP2BMP_ERROR_OPEN when none can be made. */
GRP2BMP_API grp2bmp_status grp2bmp_open_memory(const void* bytes, size_t size,
                                               grp2bmp_archive** archive);

/* How grp2bmp_open_reader reads an archive: the caller's functions over
 * bytes of its own (a stream it has read into memory, a file it opened its
 * own way). */
typedef struct grp2bmp_reader {
    /* Reads up to `size` bytes at `offset` into `into`: the count read (0
     * at the end of the archive, never more than `size`), or -1 when the
     * archive cannot be read there. */
    long long (*read_at)(void* context, uint64_t offset, void* into, size_t size);
    /* The archive's size in bytes, or -1 when it cannot be told. */
    long long (*size)(void* context);
    void* context;
} grp2bmp_reader;

/* Opens the archive that `reader` reads; its directory is read and checked
 * now. The struct is copied; the functions are called on the library's
 * threads (a walk's among them), one call at a time for the archive, until
 * grp2bmp_close, so `context` stays the caller's and must outlive the
 * archive. A read that fails is the directory's damage, or the entry's.
 * On Windows the archive is read through the functions now, up to the size
 * they tell or the first read that fails, into a temporary file as
 * grp2bmp_open_memory makes (GRP2BMP_ERROR_OPEN when the size cannot be
 * told or no file made), and they are not called after it returns. */
GRP2BMP_API grp2bmp_status grp2bmp_open_reader(const grp2bmp_reader* reader,
                                               grp2bmp_archive** archive);

/* Closes the archive and frees everything it owns (entry information, the
 * file). Its walks must be freed first; images stay valid. */
GRP2BMP_API void grp2bmp_close(grp2bmp_archive* archive);

/* The entries in the directory. */
GRP2BMP_API uint32_t grp2bmp_entry_count(const grp2bmp_archive* archive);

/* Threads for the walks started from now on: 1 (the default) decodes on the
 * walk's own thread; up to GRP2BMP_MAX_THREADS decode records and copy
 * pictures on that many, placing them in directory order as one thread
 * does (the pictures are the same); 0 takes every core the process may use
 * (one for a short archive). Memory that runs out on any of a walk's
 * threads ends the walk with GRP2BMP_ERROR_NO_MEMORY, its threads joined,
 * at every thread count. */
GRP2BMP_API grp2bmp_status grp2bmp_set_threads(grp2bmp_archive* archive, unsigned threads);

/* ---- Entries ---- */

/* The pixel formats: bits a pixel. */
typedef enum grp2bmp_format {
    GRP2BMP_FORMAT_NONE = 0,   /* a pixel format the programs know no picture of */
    GRP2BMP_FORMAT_4BIT = 4,   /* 16 colours */
    GRP2BMP_FORMAT_8BIT = 8,   /* 256 colours */
    GRP2BMP_FORMAT_15BIT = 15, /* direct colour; its pictures are 24-bit */
    GRP2BMP_FORMAT_24BIT = 24  /* 24-bit: DCT records, and the images of 15-bit ones */
} grp2bmp_format;

typedef enum grp2bmp_codec {
    GRP2BMP_CODEC_STORED = 0,
    GRP2BMP_CODEC_LZ = 1,
    GRP2BMP_CODEC_DCT = 2
} grp2bmp_codec;

/* One entry of the directory and what its record says before anything of
 * it is decoded. Every pointer belongs to the archive and is valid until
 * grp2bmp_close. */
typedef struct grp2bmp_entry_info {
    uint32_t index;
    /* The name's bytes as stored (code page 932), without the NUL that ends
     * them; NULL when the name does not lie inside the directory. */
    const char* stored_name;
    size_t stored_name_size;
    /* The stored name as UTF-8, by the programs' one Shift-JIS rule; NULL
     * when the bytes are not Shift-JIS (or the name cannot be read). */
    const char* name_utf8;
    /* The base name of the file grp2bmp writes for the entry, which the
     * programs' messages name it by: the stored name cut at its first '.',
     * made UTF-8 (its bytes kept when they are not Shift-JIS; on Windows,
     * where a name is text, as grp2bmp.exe makes it) and every character a
     * file name cannot hold made '_'. "" without a name. */
    const char* file_name;
    int name_is_shift_jis; /* 1 when the stored bytes are Shift-JIS */
    uint32_t record_offset;
    uint32_t record_size;
    /* 1 when the record's header could be read: the fields below hold it. */
    int has_header;
    uint32_t width, height;
    grp2bmp_format format; /* GRP2BMP_FORMAT_24BIT for DCT records */
    uint8_t pixel_format;  /* the header's byte as stored */
    grp2bmp_codec codec;
    uint32_t tiles; /* entries of the tile table inside the record */
    int skipped;    /* the record's skip rule holds: no picture */
    /* Why the record cannot be decoded (it cannot be read, or its bounds
     * do not hold), in the programs' words; NULL when it can. Damage to a
     * tile's stream is found only by decoding: see grp2bmp_decoded. */
    const char* damage;
    /* The tile count as the header gives it (with has_header); `tiles` of
     * those entries lie inside the record. */
    uint32_t header_tiles;
} grp2bmp_entry_info;

/* Entry `index` (below grp2bmp_entry_count): its record is read and checked
 * the first time it is asked for. */
GRP2BMP_API grp2bmp_status grp2bmp_entry(grp2bmp_archive* archive, uint32_t index,
                                         grp2bmp_entry_info* info);

/* The stored name of entry `index` as the directory holds it, without
 * reading its record (the bytes of grp2bmp_entry_info's stored_name, which
 * belong to the archive): *name is NULL and *size 0 when the name does not
 * lie inside the directory. */
GRP2BMP_API grp2bmp_status grp2bmp_entry_stored_name(grp2bmp_archive* archive, uint32_t index,
                                                     const char** name, size_t* size);

/* The bytes of entry `index`'s record as a walk reads them, for a program
 * that reads records itself: on success *bytes (*size of them) is the
 * caller's, freed by grp2bmp_bytes_free, or NULL with *size 0 when the
 * record cannot be read (grp2bmp_entry's damage says why). */
GRP2BMP_API grp2bmp_status grp2bmp_entry_record(grp2bmp_archive* archive, uint32_t index,
                                                uint8_t** bytes, size_t* size);

/* Where one tile of a record's table lies in its picture, as the table
 * gives it (a tile may reach past the picture: what lies outside is not
 * shown). */
typedef struct grp2bmp_tile {
    uint32_t x, y, width, height;
} grp2bmp_tile;

/* The tiles of entry `index`'s table that lie inside its record (the
 * entry's `tiles` of them), in table order: the first `capacity` are copied
 * into `tiles` (which may be NULL when `capacity` is 0) and *count is how
 * many there are. The record is read as grp2bmp_entry reads it. */
GRP2BMP_API grp2bmp_status grp2bmp_entry_tiles(grp2bmp_archive* archive, uint32_t index,
                                               grp2bmp_tile* tiles, uint32_t capacity,
                                               uint32_t* count);

/* The index of the first entry whose file_name is `name` (UTF-8), ignoring
 * ASCII case. GRP2BMP_ERROR_NO_ENTRY when there is none. */
GRP2BMP_API grp2bmp_status grp2bmp_find_entry(grp2bmp_archive* archive, const char* name,
                                              uint32_t* index);

/* ---- Images ---- */

typedef struct grp2bmp_image grp2bmp_image;

/* What became of an entry once decoded: as for grp2bmp, which writes a file
 * for the first two. */
typedef enum grp2bmp_outcome {
    GRP2BMP_OUTCOME_PICTURE = 0,         /* a picture */
    GRP2BMP_OUTCOME_PICTURE_DAMAGED = 1, /* a picture, after a warning about a tile's stream */
    GRP2BMP_OUTCOME_NO_PICTURE = 2,      /* a pixel format that makes none */
    GRP2BMP_OUTCOME_SKIPPED = 3,         /* the record's skip rule holds */
    GRP2BMP_OUTCOME_REFUSED = 4          /* damaged: a warning, no picture */
} grp2bmp_outcome;

/* One entry decoded. `image` is the caller's (NULL when the outcome gives
 * no picture) and `warnings` too: both are freed by grp2bmp_decoded_clear. */
typedef struct grp2bmp_decoded {
    uint32_t index;
    grp2bmp_outcome outcome;
    grp2bmp_image* image;
    /* The lines grp2bmp prints on standard error for the entry ("warning:
     * NAME: ...\n" each), "" when none. */
    char* warnings;
} grp2bmp_decoded;

/* Frees what `decoded` holds and sets it to zeros. */
GRP2BMP_API void grp2bmp_decoded_clear(grp2bmp_decoded* decoded);

/* Decodes entry `index` as `grptool extract NAME` does: the entries before
 * it are decoded and placed first, for what they leave in the canvas, and
 * their warnings left out. On GRP2BMP_OK, *decoded is the caller's. */
GRP2BMP_API grp2bmp_status grp2bmp_decode_entry(grp2bmp_archive* archive, uint32_t index,
                                                grp2bmp_decoded* decoded);

/* The entry the image is of. */
GRP2BMP_API uint32_t grp2bmp_image_index(const grp2bmp_image* image);
GRP2BMP_API uint32_t grp2bmp_image_width(const grp2bmp_image* image);
GRP2BMP_API uint32_t grp2bmp_image_height(const grp2bmp_image* image);
/* GRP2BMP_FORMAT_4BIT, GRP2BMP_FORMAT_8BIT or GRP2BMP_FORMAT_24BIT. */
GRP2BMP_API grp2bmp_format grp2bmp_image_format(const grp2bmp_image* image);
/* Colours of the palette: 16, 256, or 0 for 24-bit images. */
GRP2BMP_API uint32_t grp2bmp_image_colours(const grp2bmp_image* image);
/* The palette: red, green, blue a colour, widened from the record's 15-bit
 * words as the BMP file has them; NULL for 24-bit images. Belongs to the
 * image. */
GRP2BMP_API const uint8_t* grp2bmp_image_palette(const grp2bmp_image* image);
/* The pixels, rows from the top, each row grp2bmp_image_stride bytes: one
 * palette index a pixel (width bytes), or red, green, blue (3 * width).
 * Belongs to the image; width * height * (1 or 3) bytes. */
GRP2BMP_API const uint8_t* grp2bmp_image_pixels(const grp2bmp_image* image);
GRP2BMP_API size_t grp2bmp_image_stride(const grp2bmp_image* image);
/* The file name of the entry (see grp2bmp_entry_info). Belongs to the image. */
GRP2BMP_API const char* grp2bmp_image_name(const grp2bmp_image* image);

/* The BMP file grp2bmp writes of the image, byte for byte (a 4-bit row of
 * odd width keeps, in its last nibble, what the canvas held there). On
 * success *bytes (*size of them) is the caller's: grp2bmp_bytes_free. */
GRP2BMP_API grp2bmp_status grp2bmp_image_bmp(const grp2bmp_image* image, uint8_t** bytes,
                                             size_t* size);
/* The PNG file `grptool extract --png --png-level LEVEL` writes of the
 * image, byte for byte: a palette PNG for paletted images, 8-bit RGB for
 * the others. GRP2BMP_ERROR_ENCODE for an image with a side of 0. (On
 * Windows those of grptool.exe, whose rows zlib compresses: the same
 * pictures in other bytes, levels above 9 taken as 9.) */
GRP2BMP_API grp2bmp_status grp2bmp_image_png(const grp2bmp_image* image, int level, uint8_t** bytes,
                                             size_t* size);

GRP2BMP_API void grp2bmp_image_free(grp2bmp_image* image);

/* ---- Walks: every entry in directory order ---- */

typedef struct grp2bmp_walk grp2bmp_walk;

/* Starts a walk of the archive's entries, with the archive's thread count.
 * *walk is the caller's, freed by grp2bmp_walk_free, before the archive. */
GRP2BMP_API grp2bmp_status grp2bmp_walk_start(grp2bmp_archive* archive, grp2bmp_walk** walk);

/* The next entry of the walk, whatever became of it: GRP2BMP_OK with
 * *decoded the caller's, or GRP2BMP_END after the last entry (or
 * GRP2BMP_ERROR_NO_MEMORY, after which the walk tells nothing more);
 * *decoded is zeros but on GRP2BMP_OK. */
GRP2BMP_API grp2bmp_status grp2bmp_walk_next(grp2bmp_walk* walk, grp2bmp_decoded* decoded);

/* Which entries a walk takes, and which of them become images. */
typedef struct grp2bmp_walk_options {
    /* The first `entries` entries of the directory, at most
     * grp2bmp_entry_count: what comes after the last entry asked for
     * cannot change its picture. */
    uint32_t entries;
    /* One byte an entry walked: nonzero makes that entry's picture an
     * image; NULL makes every one an image. An entry without one is still
     * placed, for what it leaves in the canvas, and told with its outcome
     * and warnings, its image NULL. Read during the call only. */
    const uint8_t* images;
} grp2bmp_walk_options;

/* Starts a walk as grp2bmp_walk_start does, of the entries `options`
 * choose. *walk is the caller's, freed by grp2bmp_walk_free. */
GRP2BMP_API grp2bmp_status grp2bmp_walk_start_with(grp2bmp_archive* archive,
                                                   const grp2bmp_walk_options* options,
                                                   grp2bmp_walk** walk);

/* How far a walk has come, by entries and by their records' bytes as the
 * directory gives them: a progress line's figures. */
typedef struct grp2bmp_progress {
    uint32_t entries_told; /* entries handed out by grp2bmp_walk_next */
    uint32_t entries;      /* entries the walk takes */
    uint64_t bytes_told;   /* the record bytes of the entries told */
    uint64_t bytes;        /* the record bytes of the entries the walk takes */
} grp2bmp_progress;

/* The walk's progress between calls of grp2bmp_walk_next. */
GRP2BMP_API grp2bmp_status grp2bmp_walk_progress(const grp2bmp_walk* walk,
                                                 grp2bmp_progress* progress);

/* Ends the walk, early or not. */
GRP2BMP_API void grp2bmp_walk_free(grp2bmp_walk* walk);

#ifdef __cplusplus
}
#endif

#endif /* GRP2BMP_GRP2BMP_H */
