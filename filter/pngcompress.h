// The writer's compression parameters, chosen from what the writer knows
// before it compresses: the colour type and bit depth it writes, the image's
// size and the number of palette entries.
#pragma once

#include <cstdint>

#include <png.h>

namespace zezazu {

// zlib's parameters for one write; kLibpngDefault leaves a parameter at
// libpng's own default (for the strategy: Z_FILTERED when rows are
// filtered, Z_DEFAULT_STRATEGY otherwise; memory level 8).
constexpr int kLibpngDefault = -1;
struct PNGCOMPRESSION {
    int level;
    int strategy;
    int memLevel;
};

PNGCOMPRESSION ChooseCompression(int colorType, int bitDepth, std::uint32_t width,
                                 std::uint32_t height, int paletteEntries);

// Chooses the parameters for the image that `info` describes (its header
// and palette set) and hands them to libpng; called before the first row.
void SetCompression(png_structp png, png_infop info);

}  // namespace zezazu
