// SPDX-License-Identifier: Zlib
// Widening as libpng's user transform: libpng runs the best loop of the
// file's kind on each row in its row buffer (see widen.h; the loops are in
// widenscalar.cpp and widenx86.cpp, their choice in widendispatch.cpp).

#include "widenloops.h"

namespace zezazu {
namespace {

// What libpng makes of a widened row: its depth and channels, from which it
// sets the row's length after the transform.
struct WIDENING {
    int bitDepth;
    int channels;
};
const WIDENING kWidenings[WIDEN_KINDS] = {{4, 1}, {8, 3}, {8, 3}, {8, 4}, {8, 4}};

void WidenRow(png_structp png, png_row_infop info, png_bytep row) {
    WIDENFN widen = *static_cast<const WIDENFN*>(png_get_user_transform_ptr(png));
    // For Adam7 this is a pass's row, as wide as that pass.
    widen(row, info->width);
}

}  // namespace

void RequestWidening(png_structp png, int colorType, int bitDepth) {
    int kind = WIDEN_KINDS;
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE) && bitDepth == 2)
        kind = WIDEN_2_TO_4;
    else if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 16)
        kind = WIDEN_GREY_BGR;
    else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        kind = bitDepth == 16 ? WIDEN_GREYALPHA_BGRA : WIDEN_GREYALPHA_BGR;
    else if (colorType == PNG_COLOR_TYPE_RGB && bitDepth == 16)
        kind = WIDEN_BGR_BGRA;
    if (kind == WIDEN_KINDS) return;
    const WIDENING& widening = kWidenings[kind];
    // libpng hands the pointer back to WidenRow: an entry of a constant
    // table, never written.
    png_set_read_user_transform_fn(png, WidenRow);
    png_set_user_transform_info(png, const_cast<WIDENFN*>(&BestLoops()[kind]), widening.bitDepth,
                                widening.channels);
}

}  // namespace zezazu
