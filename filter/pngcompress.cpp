// The writer's compression parameters (pngcompress.h).
//
// With zlib (the default build), zlib's default level for every image and
// libpng's defaults for the rest, as libpng itself would write.  With
// zlib-ng (the bundled build), the parameters that the sweep over real
// images chose (docs/performance.md): zlib-ng's levels are not zlib's, and
// its level 6 makes photographs larger than zlib's level 6 does.

#include "pngcompress.h"

#include <zlib.h>

namespace zezazu {

PNGCOMPRESSION ChooseCompression(int colorType, int bitDepth, std::uint32_t width,
                                 std::uint32_t height, int paletteEntries) {
    (void)bitDepth;
    (void)width;
    (void)height;
    (void)paletteEntries;
#ifdef ZLIBNG_VERSION
    if (colorType == PNG_COLOR_TYPE_PALETTE) return {9, kLibpngDefault, kLibpngDefault};
    return {7, kLibpngDefault, kLibpngDefault};
#else
    (void)colorType;
    return {Z_DEFAULT_COMPRESSION, kLibpngDefault, kLibpngDefault};
#endif
}

void SetCompression(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &palette, &paletteEntries);
    const PNGCOMPRESSION chosen =
        ChooseCompression(colorType, png_get_bit_depth(png, info), png_get_image_width(png, info),
                          png_get_image_height(png, info), paletteEntries);
    png_set_compression_level(png, chosen.level);
    if (chosen.strategy != kLibpngDefault) png_set_compression_strategy(png, chosen.strategy);
    if (chosen.memLevel != kLibpngDefault) png_set_compression_mem_level(png, chosen.memLevel);
}

}  // namespace zezazu
