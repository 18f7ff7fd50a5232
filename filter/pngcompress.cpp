// The writer's compression level (pngcompress.h).
//
// With zlib (the default build): zlib's default level, as libpng itself
// would write.  With zlib-ng (the bundled build), whose levels are not
// zlib's, the levels that a sweep over real images chose
// (docs/performance.md): for each colour type, the fastest whose total size
// stays no larger than zlib's level 6 on real images and on photo-like ones,
// by the bytes libpng hands zlib (every row with its filter byte).  Small
// images take level 9, which costs little on them and keeps their few
// hundred bytes from growing.  Palette images:
// zlib-ng's levels 3 to 7 make them about 1% larger than zlib's level 6
// does, so only the larger ones, where the time goes, take level 6.  RGB
// images: level 7 (zlib-ng's level 6 makes photographs 3-5% larger).  RGB
// with alpha: level 7 too (its level 6 made the icons and clip art of the
// sweep smaller, but photo-like images 8% larger).  libpng's other
// defaults stay: its strategy (Z_FILTERED where rows are filtered), its
// memory level and its window, which it narrows to fit a small image.

#include "pngcompress.h"

#include <zlib.h>

namespace zezazu {

#ifdef ZLIBNG_VERSION
namespace {

// The bytes of an image as libpng hands them to zlib: each row behind its
// filter type byte.
std::uint64_t FilteredBytes(int colorType, int bitDepth, std::uint32_t width,
                            std::uint32_t height) {
    const int channels = colorType == PNG_COLOR_TYPE_RGB         ? 3
                         : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                 : 1;
    const std::uint64_t rowBytes = (std::uint64_t(width) * channels * bitDepth + 7) / 8;
    return std::uint64_t(height) * (rowBytes + 1);
}

}  // namespace
#endif

int ChooseCompressionLevel(int colorType, int bitDepth, std::uint32_t width,
                           std::uint32_t height) {
#ifdef ZLIBNG_VERSION
    const std::uint64_t bytes = FilteredBytes(colorType, bitDepth, width, height);
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE: return bytes <= 64 * 1024 ? 9 : 6;
    case PNG_COLOR_TYPE_RGB_ALPHA: return bytes <= 4 * 1024 ? 9 : 7;
    default: return 7;
    }
#else
    (void)colorType;
    (void)bitDepth;
    (void)width;
    (void)height;
    return Z_DEFAULT_COMPRESSION;
#endif
}

void SetCompression(png_structp png, png_infop info) {
    png_set_compression_level(
        png, ChooseCompressionLevel(png_get_color_type(png, info), png_get_bit_depth(png, info),
                                    png_get_image_width(png, info),
                                    png_get_image_height(png, info)));
}

}  // namespace zezazu
