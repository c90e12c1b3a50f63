/*
 * Selects the shared tile-work object for a compression value.
 */
#include "extract/tile_kind.h"

namespace grp {

const TileKind& tileKindOf(Compression compression) {
    switch (compression) {
        case Compression::Stored: return storedTiles();
        case Compression::Dct: return dctTiles();
        case Compression::Lz: return lzTiles();
    }
    // Any value outside the three cases is handled as stored.
    return storedTiles();
}

}  // namespace grp
