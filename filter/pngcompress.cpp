// The writer's compression level (pngcompress.h).
//
// With zlib (the default build): zlib's default level, as libpng itself
// would write.  With zlib-ng (the bundled build), whose levels are not
// zlib's, the levels that a sweep over real images chose
// (docs/performance.md): for each colour type, the fastest whose total size
// stays no larger than zlib's level 6, by the bytes libpng hands zlib (every
// row with its filter byte).  Our patch of zlib-ng
// (cmake/zlib-ng-image-levels.patch) gives levels 7 to 9 zlib's own level-6
// search: level 8 as it is, level 7 with shorter hash chains, level 9 with
// a hash of three bytes instead of four.
//
// Palette images (and grey ones, which are written from 8-bit DIBs):
// zlib-ng's four-byte hash misses the short repeats of their rows, and
// every level but 9 makes them about 1% larger than zlib's level 6 does,
// so they take level 9 up to 256 KB of rows and the faster level 6, where
// most of the time goes, above.  RGB and RGBA images: level 8; large RGB
// images, which are mostly photographs, level 7.  zlib-ng's level 6 would
// be faster still but makes photographs 3% larger.  Tiny RGBA images take
// level 9.  libpng's other defaults stay: its strategy (Z_FILTERED where
// rows are filtered), its memory level and its window, which it narrows to
// fit a small image.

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
    case PNG_COLOR_TYPE_PALETTE: return bytes <= 256 * 1024 ? 9 : 6;
    case PNG_COLOR_TYPE_RGB_ALPHA: return bytes <= 4 * 1024 ? 9 : 8;
    default: return bytes < 2 * 1024 * 1024 ? 8 : 7;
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
