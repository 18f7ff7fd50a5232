// SPDX-License-Identifier: Zlib
// The PNG writer: a packed DIB of the host's becomes a PNG file.
//
// DIBs of 8 bits or less become palette images with the DIB's colour table
// as the palette; 32-bit DIBs become RGB with alpha, 24-bit DIBs RGB, both
// written from blue-green-red pixels.  No greyscale, 16-bit or interlaced
// file is ever written.
//
// A failed or refused write never costs the host a file: the DIB is checked
// and every record allocated before the file system is touched, and the PNG
// is written into a temporary file that replaces the target only once it is
// complete (filereplace.h); after any failure the temporary is removed and
// the target is as it was.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "codec.h"
#include "dibkit.h"
#include "filereplace.h"
#include "lasterror.h"
#include "pngcompress.h"

namespace zezazu {

namespace {

// The standard masks of a 32-bit BI_BITFIELDS DIB: blue in the first byte,
// green in the second, red in the third, the same layout as BI_RGB.
constexpr DWORD kRedMask = 0x00FF0000u;
constexpr DWORD kGreenMask = 0x0000FF00u;
constexpr DWORD kBlueMask = 0x000000FFu;
constexpr std::uint32_t kMaskBytes = 3 * sizeof(DWORD);

// The written stream's buffer: the block size of common file systems twice
// over, as large as stdio's own, or larger.
constexpr std::size_t kStreamBufferBytes = 8192;

// Everything one write holds, so that one clean-up sequence can release
// it whichever way the write ended.  Plain data only: the libpng work runs
// behind a recovery point.
struct WRITEJOB {
    const char* fileName;
    REPLACEMENT output;       // the file being written (output.file, which the
                              // codec writes to) and the target it replaces
    png_structp png;
    png_infop info;
    HGLOBAL dib;
    unsigned char* block;     // the locked DIB, or null
    unsigned char** rows;     // the row table, or null
    SYSTEMREASON reason;      // why the system failed the write, if it did

    // What the header says, checked against the block before libpng sees it.
    png_uint_32 width;
    png_uint_32 height;
    int depth;                // biBitCount: 1, 2, 4, 8, 24 or 32
    int colorCount;           // 2^depth up to 8 bits, else 0
    WORKINGPALETTE palette;   // red, green, blue triples
};

// The header at the start of a locked block, copied out so that no
// unaligned or short block is read through a struct.
BITMAPINFOHEADER ReadHeader(const unsigned char* block) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

DWORD ReadDword(const unsigned char* at) {
    DWORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Checks the locked DIB against its block, derives the image description,
// reads the colour table into the working palette and fills the row table.
// Returns false (code 4) for a DIB the writer refuses: anything it could not
// write without reading outside the host's block or writing a file that
// the PNG standard does not allow.
bool PrepareImage(WRITEJOB* job) {
    const std::uint64_t blockSize = GlobalSize(job->dib);
    if (blockSize < sizeof(BITMAPINFOHEADER)) return false;
    const BITMAPINFOHEADER header = ReadHeader(job->block);
    if (header.biSize < sizeof(BITMAPINFOHEADER)) return false;
    if (header.biWidth <= 0 || header.biHeight <= 0) return false;
    const int depth = header.biBitCount;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24 &&
        depth != 32)
        return false;

    if (header.biCompression == BI_BITFIELDS && depth == 32) {
        // The masks lie behind a 40-byte header, inside a longer one.
        const std::uint64_t masksAt = sizeof(BITMAPINFOHEADER);
        if (header.biSize != sizeof(BITMAPINFOHEADER) &&
            header.biSize < masksAt + kMaskBytes)
            return false;
        if (blockSize < masksAt + kMaskBytes) return false;
        const unsigned char* masks = job->block + masksAt;
        if (ReadDword(masks) != kRedMask || ReadDword(masks + 4) != kGreenMask ||
            ReadDword(masks + 8) != kBlueMask)
            return false;
    } else if (header.biCompression != BI_RGB) {
        return false;
    }

    const std::uint64_t needed = DibBytesNeeded(&header);
    if (!needed || needed > blockSize) return false;
    const std::uint64_t tableOffset = DibColorTableOffset(&header);
    const std::uint32_t colors = DibColorCount(depth);

    job->width = png_uint_32(header.biWidth);
    job->height = png_uint_32(header.biHeight);
    job->depth = depth;
    job->colorCount = int(colors);

    // The colour table behind a longer header is moved behind a 40-byte
    // copy of it, where GetDibPalette reads it.
    if (colors) {
        alignas(4) unsigned char table[sizeof(BITMAPINFOHEADER) + 4 * PALETTE_ENTRIES];
        std::memcpy(table, job->block, sizeof(BITMAPINFOHEADER));
        std::memcpy(table + sizeof(BITMAPINFOHEADER), job->block + tableOffset,
                    4 * std::size_t(colors));
        GetDibPalette(reinterpret_cast<tagBITMAPINFO*>(table), job->palette);
    }

    job->rows = static_cast<unsigned char**>(
        CodecAlloc(std::size_t(job->height) * sizeof(unsigned char*)));
    if (!job->rows) return false;
    FillRowTable(job->block, job->rows, job->height);
    return true;
}

// The libpng part of the write, run behind the recovery point: the header
// chunks, all rows and the end chunk.
void WriteImage(png_structp png, void* context) {
    WRITEJOB* job = static_cast<WRITEJOB*>(context);
    png_infop info = job->info;

    // The width and height limits guard readers; a writer has the whole
    // image in memory already, so PNG's own limit is the only one.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);

    if (job->colorCount) {
        png_set_IHDR(png, info, job->width, job->height, job->depth,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color entries[PALETTE_ENTRIES];
        const unsigned char* triple = reinterpret_cast<unsigned char*>(job->palette);
        for (int i = 0; i < job->colorCount; ++i, triple += 3) {
            entries[i].red = triple[0];
            entries[i].green = triple[1];
            entries[i].blue = triple[2];
        }
        png_set_PLTE(png, info, entries, job->colorCount);
    } else {
        png_set_IHDR(png, info, job->width, job->height, 8,
                     job->depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_bgr(png);
    }

    SetCompression(png, info);
    png_write_info(png, info);
    png_write_image(png, job->rows);
    png_write_end(png, info);
}

// The one clean-up sequence: releases what the job holds, closes the
// stream, replaces the target with the new file only if the write
// succeeded (otherwise removes the new file), records the code.
WORD FinishWrite(WRITEJOB* job, int code) {
    if (job->png) png_destroy_write_struct(&job->png, &job->info);
    if (job->output.state != REPLACEMENT_IDLE) {
        // The last buffered bytes reach the file here, and replacing an
        // earlier file, the device: a failure now is a failed write.
        WatchSystemCalls();
        if (!EndReplacement(&job->output, code == ZEZAZU_OK) && code == ZEZAZU_OK) {
            code = ZEZAZU_ERR_WRITE;
            NoteSystemReason(&job->reason);
        }
    }
    if (job->block) GlobalUnlock(job->dib);
    CodecFree(job->rows);
    EndFileOperation(std::uint16_t(code), &job->reason);
    return code == ZEZAZU_OK ? 1 : 0;
}

}  // namespace

}  // namespace zezazu

extern "C" WORD WINAPI PNGWriteGraphicFile(const char* fileName, HGLOBAL dib) {
    using namespace zezazu;
    WRITEJOB job;
    std::memset(&job, 0, sizeof job);
    job.fileName = fileName;
    job.dib = dib;
    BeginSystemReason(&job.reason);

    // A name of MAX_PATH bytes or more is one the host could not name
    // again (to remove or replace the file), so it is never created.
    if (!fileName) return FinishWrite(&job, ZEZAZU_ERR_CREATE);
    if (!std::memchr(fileName, 0, MAX_PATH)) {
        NoteOwnReason(&job.reason, ENAMETOOLONG, ZZ_WIN32_FILENAME_EXCED_RANGE);
        return FinishWrite(&job, ZEZAZU_ERR_CREATE);
    }

    // Everything that can refuse the DIB or fail for memory comes before the
    // file system is touched.
    job.block = static_cast<unsigned char*>(GlobalLock(dib));
    if (!job.block) return FinishWrite(&job, ZEZAZU_ERR_MEMORY);
    if (!PrepareImage(&job)) return FinishWrite(&job, ZEZAZU_ERR_MEMORY);
    job.png = CreateWriteCodec(&job.output.file);
    if (!job.png) return FinishWrite(&job, ZEZAZU_ERR_MEMORY);
    job.info = png_create_info_struct(job.png);
    if (!job.info) return FinishWrite(&job, ZEZAZU_ERR_MEMORY);

    WatchSystemCalls();
    if (!BeginReplacement(&job.output, fileName)) {
        NoteSystemReason(&job.reason);
        return FinishWrite(&job, ZEZAZU_ERR_CREATE);
    }

    // The stream's buffer is ours, on the stack until the stream is closed
    // in FinishWrite: stdio then neither allocates one nor asks the file
    // system for its block size at the first write.
    char streamBuffer[kStreamBufferBytes];
    std::setvbuf(job.output.file, streamBuffer, _IOFBF, sizeof streamBuffer);

    WatchSystemCalls();
    if (!RunCodec(job.png, WriteImage, &job)) {
        // A write the system failed (a full disk, a device error).
        if (std::ferror(job.output.file)) NoteSystemReason(&job.reason);
        return FinishWrite(&job, ZEZAZU_ERR_WRITE);
    }
    return FinishWrite(&job, ZEZAZU_OK);
}
