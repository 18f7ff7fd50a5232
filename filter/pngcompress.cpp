// SPDX-License-Identifier: Zlib
// The writer's compression level (pngcompress.h).
//
// With zlib (the default build): zlib's default level, as libpng itself
// would write.  With zlib-ng (the bundled build), whose levels are not
// zlib's, the levels that a sweep over real images chose
// (docs/performance-notes.md): for each colour type and size, the fastest
// that keeps the group's total no larger than zlib's level 6 and as few
// files as it can more than 1% larger, by the bytes libpng hands zlib
// (every row with its filter byte).  Our patch of zlib-ng
// (cmake/zlib-ng-image-levels.patch) gives levels 7 to 9 zlib's own
// level-6 search: level 8 as it is, level 7 with shorter hash chains,
// level 9 with lazy matches up to 32 and a hash of three bytes instead of
// four (and zlib's rule that drops a three-byte match more than 4096 bytes
// back).
//
// Palette images (and grey ones, which are written from 8-bit DIBs):
// zlib-ng's four-byte hash misses the short repeats of their rows, and
// every level but 9 makes hundreds of them more than 1% larger than zlib's
// level 6 does, so they take level 9 up to 1 MB of rows: on the real
// corpus none more than 1% larger, 0.1% smaller in total, and 1.2 times as
// fast as the choice before (zlib-ng's rolling three-byte hash up to 256
// KB, level 6 above, which left seven images of 300 to 900 KB of rows and
// an icon up to 2.5% larger).  Above 1 MB (the 4096 x 4096 photographs,
// and 1024 x 1024 images, 1,049,600 bytes) zlib-ng's level 6, twice as
// fast as level 9 there: no three-byte search of the lazy matcher is as
// fast on photographs without making them larger than level 6 does, so
// one of them stays 1.4% larger than zlib's.  RGB and RGBA images: level
// 8; large RGB images, which are mostly photographs, level 7.  zlib-ng's
// level 6 would be faster still but makes photographs 3% larger.  Tiny
// RGBA images take level 9; at every size, level 9 would make the RGBA
// images 0.8 times as fast, for one noise texture of 160 KB of rows that
// level 8 writes 4.5% larger than zlib.
// libpng's other defaults stay: its strategy (Z_FILTERED where rows are
// filtered) and its window, which it narrows to fit a small image.
//
// The memory level: zlib-ng's hash table has the same size at every memory
// level, which sets only the buffer of symbols a block collects (2^(level +
// 6) of them, four bytes each).  A block ends when that buffer is full, so
// a buffer with room for more symbols than the image has bytes never ends
// a block and the stream is the same, byte for byte, as at libpng's level
// 8: a small image takes the smallest such buffer, which makes its
// compressor's one block (allocated, and cleared, per write) up to 80 KB
// smaller.
// zlib's hash table grows with the memory level, and a smaller one would
// change which matches its chains find: the default build keeps libpng's.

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

int ChooseMemoryLevel(int colorType, int bitDepth, std::uint32_t width, std::uint32_t height) {
    constexpr int kLibpngMemoryLevel = 8;
#ifdef ZLIBNG_VERSION
    const std::uint64_t bytes = FilteredBytes(colorType, bitDepth, width, height);
    for (int level = 1; level < kLibpngMemoryLevel; ++level)
        // A block ends when its symbols fill all but one place of the buffer.
        if ((std::uint64_t(1) << (level + 6)) - 1 > bytes) return level;
#else
    (void)colorType;
    (void)bitDepth;
    (void)width;
    (void)height;
#endif
    return kLibpngMemoryLevel;
}

int ChooseCompressionLevel(int colorType, int bitDepth, std::uint32_t width,
                           std::uint32_t height) {
#ifdef ZLIBNG_VERSION
    const std::uint64_t bytes = FilteredBytes(colorType, bitDepth, width, height);
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE: return bytes <= 1024 * 1024 ? 9 : 6;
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
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    png_set_compression_level(png, ChooseCompressionLevel(colorType, bitDepth, width, height));
#ifdef ZLIBNG_VERSION
    png_set_compression_mem_level(png, ChooseMemoryLevel(colorType, bitDepth, width, height));
#endif
}

}  // namespace zezazu
