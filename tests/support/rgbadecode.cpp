// SPDX-License-Identifier: Zlib
#include "rgbadecode.h"

#include <cstdio>

#include <png.h>

#include "codec.h"

namespace zztest {

namespace {

// Decodes a PNG file through libpng into 8-bit RGBA rows. DecodeRgba opens the file, creates the
// libpng structs and has RunCodec call DecodeWork, which sets the conversions and reads the
// pixels. A libpng error leaves DecodeWork by a jump from DecodeError, so the row table lives in
// the caller's DECODE, where it is still destroyed normally.
struct DECODE {
    FILE* file;
    RGBAIMAGE* image;
    png_infop info;
    std::vector<png_bytep> rows;
};

[[noreturn]] void DecodeError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void DecodeWarning(png_structp, png_const_charp) {}

void DecodeWork(png_structp png, void* context) {
    DECODE* decode = static_cast<DECODE*>(context);
    png_init_io(png, decode->file);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, decode->info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Fills alpha only where none exists, so alpha expanded from transparency is kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow the conversions: it fixes the four-byte pixel layout that the buffer below
    // relies on.
    png_read_update_info(png, decode->info);
    RGBAIMAGE* image = decode->image;
    image->width = png_get_image_width(png, decode->info);
    image->height = png_get_image_height(png, decode->info);
    image->pixels.assign(std::size_t(image->width) * image->height * 4, 0);
    decode->rows.resize(image->height);
    for (unsigned r = 0; r < image->height; ++r)
        decode->rows[r] = image->pixels.data() + std::size_t(r) * image->width * 4;
    png_read_image(png, decode->rows.data());
    png_read_end(png, nullptr);
    // Reached only if reading to the file's end raised no error.
    image->ok = true;
}

}  // namespace

RGBAIMAGE DecodeRgba(const std::string& path) {
    RGBAIMAGE image{false, 0, 0, {}};
    DECODE decode{std::fopen(path.c_str(), "rb"), &image, nullptr, {}};
    if (!decode.file) return image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             DecodeError, DecodeWarning);
    if (png) decode.info = png_create_info_struct(png);
    // The recovery point is the filter's own, the project's one place that
    // arms a jump.
    if (!png || !decode.info || !zezazu::RunCodec(png, DecodeWork, &decode)) image.ok = false;
    png_destroy_read_struct(&png, &decode.info, nullptr);
    std::fclose(decode.file);
    // Rows read before a failure are dropped, but width and height may stay set.
    if (!image.ok) image.pixels.clear();
    return image;
}

}  // namespace zztest
