// SPDX-License-Identifier: Zlib
// libpng called directly, with libpng's own stdio input and output: the
// floor under the filter's exports.  Each call runs its libpng work through
// zezazu::RunCodec, the project's one recovery point; a failure leaves the
// clean-up to the caller, which holds nothing but plain handles.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "codecs.h"
#include "bench_internals.h"

namespace zezazu_bench {

// The name comes from macros in the header this file is compiled against, so it tells the build's
// zlib apart from zlib-ng without a call into the library. ZLIBNG_VERSION decides between them.
std::string ZlibName() {
#ifdef ZLIBNG_VERSION
    return std::string("zlib-ng ") + ZLIBNG_VERSION;
#else
    return std::string("zlib ") + ZLIB_VERSION;
#endif
}

namespace {

// RunCodec hands a work function one untyped pointer, so all that a read needs travels in this
// struct. It lives in the frame of the exported function, which keeps the handles within reach of
// RunRead's clean-up after a failure. Each kind of job sets only the pointer its own work function
// uses.
struct READJOB {
    FILE* file;
    png_infop info;
    PNGFORMAT* format;        // LibpngFormat
    const ROWBUFFER* buffer;  // LibpngRead
};

// Stops after the chunks ahead of the image data, so no pixel is decoded. The palette is copied
// out entry by entry because libpng's array belongs to the info struct, which RunRead destroys
// before the caller looks at the result.
void FormatWork(png_structp png, void* context) {
    READJOB* job = static_cast<READJOB*>(context);
    png_init_io(png, job->file);
    png_read_info(png, job->info);
    PNGFORMAT& format = *job->format;
    format.width = png_get_image_width(png, job->info);
    format.height = png_get_image_height(png, job->info);
    format.colorType = png_get_color_type(png, job->info);
    format.bitDepth = png_get_bit_depth(png, job->info);
    png_colorp palette = nullptr;
    int entries = 0;
    format.paletteEntries = 0;
    // The test is on the chunk, not on the colour type: a truecolour file may carry a suggested
    // palette too, and its entries are then reported. Without the chunk the count stays 0 and the
    // palette array is left untouched.
    if (png_get_PLTE(png, job->info, &palette, &entries) & PNG_INFO_PLTE) {
        format.paletteEntries = entries;
        for (int i = 0; i < entries; ++i) {
            format.palette[i][0] = palette[i].red;
            format.palette[i][1] = palette[i].green;
            format.palette[i][2] = palette[i].blue;
        }
    }
}

// Uses neither format nor buffer; success means only that libpng accepted everything up to the
// image data.
void ProbeWork(png_structp png, void* context) {
    READJOB* job = static_cast<READJOB*>(context);
    png_init_io(png, job->file);
    png_read_info(png, job->info);
}

// Decodes into row pointers that the caller has prepared, so the order of those pointers alone
// decides whether the image lands top-down or bottom-up.
void ReadWork(png_structp png, void* context) {
    READJOB* job = static_cast<READJOB*>(context);
    png_init_io(png, job->file);
    png_read_info(png, job->info);
    // Samples of 16 bits lose their low byte, so 0x12FF becomes 0x12 without rounding.
    if (png_get_bit_depth(png, job->info) == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    int colorType = png_get_color_type(png, job->info);
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_bgr(png);
    png_read_image(png, job->buffer->rows);
    // Reads on through the chunks behind the pixels, so an error libpng raises there fails the
    // read although the rows are already filled. The null info pointer means that nothing from
    // those chunks is kept.
    png_read_end(png, nullptr);
}

// Opens, runs one read job, releases.
bool RunRead(const char* path, void (*work)(png_structp, void*), READJOB& job) {
    job.file = std::fopen(path, "rb");
    if (!job.file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    job.info = png ? png_create_info_struct(png) : nullptr;
    // Both handles must exist before any work runs. When the png struct could not be created, info
    // is null as well, and the destroy call below accepts null handles, so one clean-up path
    // serves success and failure.
    bool ok = job.info && zezazu::RunCodec(png, work, &job);
    png_destroy_read_struct(&png, &job.info, nullptr);
    std::fclose(job.file);
    return ok;
}

// The write counterpart of READJOB. The row array is owned by RunWrite and not by WriteWork, since
// a failure inside libpng would leave WriteWork without reaching a free at its end.
struct WRITEJOB {
    FILE* file;               // or null: the bytes are only counted
    std::size_t written;      // without a file
    png_infop info;
    const unsigned char* dib;
    png_bytepp rows;
    WRITEPARAMS params;
};

// Takes libpng's place for output: the data is dropped and its length added up, so the total is
// the size the PNG would have on disk.
void CountBytes(png_structp png, png_bytep, std::size_t length) {
    static_cast<WRITEJOB*>(png_get_io_ptr(png))->written += length;
}

// Given a null flush callback, libpng would fall back on its stdio flush and treat the WRITEJOB
// pointer as a FILE.
void NoFlush(png_structp) {}

void WriteWork(png_structp png, void* context) {
    WRITEJOB* job = static_cast<WRITEJOB*>(context);
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(job->dib);
    const unsigned depth = header->biBitCount;
    const std::uint32_t height = std::uint32_t(header->biHeight);
    if (job->file)
        png_init_io(png, job->file);
    else
        png_set_write_fn(png, job, CountBytes, NoFlush);
    png_set_compression_level(png, job->params.level);
    // Negative means "leave libpng's setting". Zero has to pass this test because
    // Z_DEFAULT_STRATEGY is 0, whereas the memory level below has no valid 0 and is tested with >
    // 0.
    if (job->params.strategy >= 0) png_set_compression_strategy(png, job->params.strategy);
    if (job->params.memLevel > 0) png_set_compression_mem_level(png, job->params.memLevel);
    int colorType = depth <= 8    ? PNG_COLOR_TYPE_PALETTE
                    : depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA
                                  : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, job->info, std::uint32_t(header->biWidth), height,
                 depth <= 8 ? int(depth) : 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A full table is assumed for the depth, whatever the header says of used colours: 4 bits give
    // 16 entries, 8 bits give 256, which just fills the local palette. Above 8 bits the count is
    // 0, so the pixels start right behind the header.
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(job->dib + header->biSize);
    if (colors) {
        png_color palette[256];
        for (unsigned i = 0; i < colors; ++i) {
            palette[i].red = table[i].rgbRed;
            palette[i].green = table[i].rgbGreen;
            palette[i].blue = table[i].rgbBlue;
        }
        png_set_PLTE(png, job->info, palette, int(colors));
    } else {
        png_set_bgr(png);
    }
    png_write_info(png, job->info);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(table + colors);
    // DIB rows are padded to 4 bytes: 9 pixels of 4 bits are 36 bits, (36 + 31) / 32 = 2 words, so
    // 8 bytes. The cast to size_t comes first so that the product is not cut to 32 bits where
    // size_t is wider.
    std::size_t stride = (std::size_t(depth) * std::uint32_t(header->biWidth) + 31) / 32 * 4;
    // The DIB stores its bottom row first and PNG wants the top row first, so the pointers run
    // backwards: with a height of 3, r = 0 takes stored row 2. The const_cast only suits libpng's
    // signature, as it transforms a copy of each row.
    for (std::uint32_t r = 0; r < height; ++r)
        job->rows[r] = const_cast<unsigned char*>(pixels + stride * (height - 1 - r));
    png_write_image(png, job->rows);
    png_write_end(png, job->info);
}

}  // namespace

bool LibpngFormat(const char* path, PNGFORMAT& format) {
    READJOB job = {};
    job.format = &format;
    return RunRead(path, FormatWork, job);
}

bool LibpngRead(const char* path, const ROWBUFFER& buffer) {
    READJOB job = {};
    job.buffer = &buffer;
    return RunRead(path, ReadWork, job);
}

bool LibpngProbe(const char* path) {
    READJOB job = {};
    return RunRead(path, ProbeWork, job);
}

namespace {

// A null path selects counting; the job must arrive zeroed so that its file is null then. Heights
// of 0 or below are turned away first, since WriteWork reads the height as unsigned and as
// bottom-up.
bool RunWrite(const void* dib, WRITEJOB& job, const char* path) {
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(dib);
    if (header->biHeight <= 0) return false;
    job.dib = static_cast<const unsigned char*>(dib);
    job.rows = static_cast<png_bytepp>(std::calloc(std::size_t(header->biHeight), sizeof(png_bytep)));
    bool ok = false;
    // Opened only once the row array exists, because "wb" empties a file that is already there.
    if (job.rows && path) job.file = std::fopen(path, "wb");
    if (job.rows && (job.file || !path)) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        job.info = png ? png_create_info_struct(png) : nullptr;
        ok = job.info && zezazu::RunCodec(png, WriteWork, &job);
        png_destroy_write_struct(&png, &job.info);
        // Buffered bytes may reach the disk only at the close, so a failed close makes the whole
        // write a failure.
        if (job.file && std::fclose(job.file) != 0) ok = false;
    }
    std::free(job.rows);
    return ok;
}

}  // namespace

bool LibpngWrite(const char* path, const void* dib, int level) {
    WRITEJOB job = {};
    job.params = WRITEPARAMS{level, -1, -1};
    return RunWrite(dib, job, path);
}

// The count is handed back on failure too and then covers only what libpng had put out by that
// point.
bool LibpngWriteCounted(const void* dib, const WRITEPARAMS& params, std::size_t& bytes) {
    WRITEJOB job = {};
    job.params = params;
    bool ok = RunWrite(dib, job, nullptr);
    bytes = job.written;
    return ok;
}

}  // namespace zezazu_bench
