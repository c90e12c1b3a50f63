// An archive of every kind of entry a gallery shows: sound pictures of each
// format, a picture wider than a thumbnail, overlapping tiles with a gap,
// skipped and damaged entries, a pixel format that writes no file, and names
// that are Shift-JIS, not Shift-JIS, or HTML.
#pragma once

#include "support/archive_builder.h"

namespace grptest {

// Entry by entry (index: name, what it is):
//   0 GOOD8    8-bit stored 6x4, one tile, grey palette
//   1 SKIP     skipped by its skip flag
//   2 BAD      damaged: a table of 9 tiles in a record of 1
//   3 CUT      4-bit LZ 8x4 whose stream is cut short: written, damaged
//   4 WIDE     8-bit LZ 600x4, one tile over rows 0-1 (rows 2-3 show leftovers)
//   5 PARTS    15-bit stored 16x8, tiles 8x8 at 0,0 and 8x4 at 4,2
//   6 FMT7     pixel format 7: no file
//   7 </script>  the record of GOOD8
//   8 (Shift-JIS 82 A0, U+3042)  4-bit stored 4x2
//   9 (bytes FF FE, not Shift-JIS)  15-bit stored 2x2
//  10 SHORT    a 4-byte placeholder, skipped
//  11 ZERO     8-bit 0x4: written, but without a pixel to show
[[nodiscard]] Bytes galleryFixture();

// An archive of small coloured pictures (4-, 8- and 15-bit, stored and
// LZ), named in Japanese (8 of its 21 names: kana, kanji, a full-width
// tilde) and with the names a shell or a pattern would read (quotes, $( ),
// backquotes, a leading '-' and '~', glob characters, a backslash, two
// spaces), a name that fits another as a pattern (a*b and axxb) and two that
// differ only in case (Sky, SKY): for the page's command lines and its
// Japanese text.
[[nodiscard]] Bytes galleryNamesFixture();

}  // namespace grptest
