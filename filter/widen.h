// SPDX-License-Identifier: Zlib
// Widening of the rows that libpng delivers narrower than the DIB's: 2-bit
// pixels into a 4-bit DIB, grey into blue-green-red, grey + alpha into
// blue-green-red or blue-green-red-alpha, 16-bit RGB (stripped to 8 bits)
// into blue-green-red-alpha.
#pragma once

#include <png.h>

namespace zezazu {

// Registers the widening of the file's format, if it needs one, as libpng's
// user transform: libpng then widens each row while it is still in its row
// buffer, before the row (or, for Adam7, its pixels) reaches the DIB, and
// sizes its row buffer for the widened row.  Call before
// png_read_update_info, with the colour type and bit depth the file states.
void RequestWidening(png_structp png, int colorType, int bitDepth);

// The widening loops by kind and instruction set, so that the tests can hold
// every variant a processor runs, the scalar one included.  A loop widens the
// `width` pixels at the start of `row` in place; the row has room for the
// widened pixels.
enum WIDENKIND {
    WIDEN_2_TO_4,         // 2-bit pixels to 4-bit pixels
    WIDEN_GREY_BGR,       // grey to blue-green-red
    WIDEN_GREYALPHA_BGR,  // grey + alpha to blue-green-red
    WIDEN_GREYALPHA_BGRA, // grey + alpha to blue-green-red-alpha
    WIDEN_BGR_BGRA,       // blue-green-red to blue-green-red with opaque alpha
    WIDEN_KINDS
};
enum WIDENSET { WIDEN_SCALAR, WIDEN_SSE2, WIDEN_SSSE3, WIDEN_AVX2, WIDEN_SETS };
using WIDENFN = void (*)(unsigned char* row, png_uint_32 width);
// The loop of a kind for an instruction set; null where the build or the
// processor has none (a set falls back to the loop of the set below it
// where it has no loop of its own).
WIDENFN WideningLoop(WIDENKIND kind, WIDENSET set);

}  // namespace zezazu
