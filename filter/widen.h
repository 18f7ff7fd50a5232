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

}  // namespace zezazu
