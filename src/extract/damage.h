// What can be wrong with the archive before, and while, its pictures are
// decoded: one closed set of kinds, each result carrying the numbers its
// message names. describe() gives the message without the entry's name; the
// walk adds that in front ("warning: NAME: ...", or "entry N" when the name
// cannot be read).
//
// Directory damage ends the run: nothing in such a directory can be
// trusted. Every other kind is one entry's damage, a warning after which the
// run goes on with the next entry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "lz/decode_lz.h"

namespace grp {

enum class DamageKind : std::uint8_t {
    // The directory (fatal).
    ArchiveShorterThanHeader,  // fewer bytes than the GrpHeader
    DirectorySizeOutOfRange,   // size: directorySize, not within 8 to 32,768
    DirectoryPastEnd,          // size: directorySize, more than the file holds
    EntryTableTooLarge,        // count: entryCount; size: directorySize
    // An entry.
    NameOutsideDirectory,  // offset: nameOffset; the name or its NUL is outside
    RecordTooLarge,        // size: recordSize, more than the record buffer
    RecordPastEnd,         // offset, size: recordOffset, recordSize
    // Its record, found before anything is decoded; size: the record's bytes.
    RecordShorterThanHeader,  // the ImageHeader does not fit
    TileTablePastEnd,         // count: tileCount
    ImageTooLarge,            // width, height: the image, which its layout
                              // does not fit into the canvas
    PalettePastEnd,           // offset: paletteOffset
    TileTooLarge,             // tile; width, height: the tile's
    TileDataPastEnd,          // tile; offset: dataOffset
    // A tile's stream, found while it is decoded (the image is still written).
    LzStreamStopped,   // tile; written, size: bytes written and outputSize; lzStop
    DctStreamPastEnd,  // tile
    // The record's tiles, found before they are decoded (the image is still
    // written, with the tiles before).
    WorkBoundReached,  // tile: the first not decoded; count: the record's tiles
};

struct Damage {
    DamageKind kind;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t tile = 0;  // the tile's index in the tile table
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t written = 0;
    LzStop lzStop = LzStop::None;

    bool operator==(const Damage&) const = default;
};

// The damage in words, as the warning or error prints it after the name.
[[nodiscard]] std::string describe(const Damage& damage);

// Whether the damage ends the run: damage to the directory.
[[nodiscard]] bool endsTheRun(DamageKind kind);

// A value read from the archive, or the damage that kept it from being read.
template <typename T>
class [[nodiscard]] OrDamage {
  public:
    OrDamage(T value) : state(std::move(value)) {}  // NOLINT: either converts
    OrDamage(Damage damage) : state(damage) {}      // NOLINT

    // The value, or nothing when it is damaged.
    [[nodiscard]] const T* value() const { return std::get_if<T>(&state); }
    // The damage, once value() has given nothing (asked of a value, it
    // throws std::bad_variant_access).
    [[nodiscard]] const Damage& damage() const { return std::get<Damage>(state); }

  private:
    std::variant<T, Damage> state;
};

}  // namespace grp
