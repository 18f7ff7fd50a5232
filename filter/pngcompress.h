// SPDX-License-Identifier: Zlib
// The writer's compression level, chosen from what the writer knows before
// it compresses: the colour type and bit depth it writes and the image's
// size.
#pragma once

#include <cstdint>

#include <png.h>

namespace zezazu {

// The zlib level for an image of `colorType` and `bitDepth`, `width` by
// `height` pixels.
int ChooseCompressionLevel(int colorType, int bitDepth, std::uint32_t width,
                           std::uint32_t height);

// The zlib memory level for the same image: libpng's own (8), or, beneath
// zlib-ng, the smallest whose stream is the same as at libpng's.
int ChooseMemoryLevel(int colorType, int bitDepth, std::uint32_t width, std::uint32_t height);

// Hands libpng the level (and memory level) for the image that `info` describes (its header
// set); called before the first row is written.
void SetCompression(png_structp png, png_infop info);

}  // namespace zezazu
