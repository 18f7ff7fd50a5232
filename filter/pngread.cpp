// SPDX-License-Identifier: Zlib
// The PNG probe and reader: PNGGetFileInformation and PNGReadGraphicFile.
//
// Both read the header part of the file (the signature and every chunk up to
// the first image-data chunk) through the same acceptance gate (pngaccept.h),
// derive the DIB depth from the file's pixel depth and fill the working
// palette.  The reader then decodes the whole image straight into the DIB's
// rows through a row table; no other image buffer exists.

#include <cstdio>
#include <cstring>

#include "codec.h"
#include "dibkit.h"
#include "faults.h"
#include "lasterror.h"
#include "widen.h"

namespace zezazu {
namespace {

// What the header part says, as the file states it.
struct PNGHEADER {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    unsigned pixelDepth;
    unsigned short requestedBits;  // pixel depth, capped at 32
};

// Everything one probe or read holds, so that a single clean-up sequence can
// release it whichever way the call ends.
struct READCALL {
    bool wantPixels;  // reader: true; probe: false
    CODECSTREAM stream;
    png_structp png;
    png_infop info;
    PNGHEADER header;
    HGLOBAL dib;
    unsigned char* dibBase;  // the DIB's address while it is locked
    unsigned char** rows;    // the row table
    unsigned short failure;  // a code decided by the work itself, or 0
};

void ReadHeaderPart(png_structp png, READCALL* call) {
    png_read_info(png, call->info);
    PNGHEADER& header = call->header;
    png_get_IHDR(png, call->info, &header.width, &header.height,
                 &header.bitDepth, &header.colorType, nullptr, nullptr, nullptr);
    header.pixelDepth = unsigned(header.bitDepth) * png_get_channels(png, call->info);
    header.requestedBits =
        static_cast<unsigned short>(header.pixelDepth > 32 ? 32 : header.pixelDepth);
}

// The DIB's packed fields carry 16-bit dimensions and a 32-bit size: larger
// images are beyond what a DIB of ours can describe.
bool FitsInDib(const PNGHEADER& header) {
    return header.width <= 0xFFFF && header.height <= 0xFFFF &&
           DibFitsIn32Bits(DibBlockSize(header.width, header.height, header.requestedBits));
}

// The 256 greys of the palette of a grey image of 8 bits or more, made once
// by the compiler.
struct GREYRAMP {
    unsigned char bytes[PALETTE_BYTES];
};

constexpr GREYRAMP MakeGreyRamp() {
    GREYRAMP ramp{};
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const unsigned char grey = static_cast<unsigned char>(i);
        ramp.bytes[3 * i] = ramp.bytes[3 * i + 1] = ramp.bytes[3 * i + 2] = grey;
    }
    return ramp;
}

constexpr GREYRAMP kGreyRamp = MakeGreyRamp();

// The working palette for the file's format.
void FillWorkingPalette(png_structp png, png_infop info,
                        const PNGHEADER& header, unsigned char* palette) {
    if (header.colorType == PNG_COLOR_TYPE_GRAY && header.requestedBits > 4) {
        std::memcpy(palette, kGreyRamp.bytes, PALETTE_BYTES);
        return;
    }
    std::memset(palette, 0, PALETTE_BYTES);
    if (header.colorType == PNG_COLOR_TYPE_GRAY) {
        unsigned levels, step;
        switch (header.requestedBits) {
            case 1: levels = 2; step = 0xFF; break;
            case 2: levels = 4; step = 0x54; break;
            default: levels = 16; step = 0x11; break;
        }
        for (unsigned i = 0; i < levels; ++i) {
            unsigned grey = i == levels - 1 ? 0xFF : i * step;
            std::memset(palette + 3 * i, int(grey), 3);
        }
    } else if (header.requestedBits <= 8) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0) count = 0;
        int limit = 1 << header.requestedBits;
        if (count > limit) count = limit;
        for (int i = 0; i < count; ++i) {
            palette[3 * i] = entries[i].red;
            palette[3 * i + 1] = entries[i].green;
            palette[3 * i + 2] = entries[i].blue;
        }
    }
}

// The libpng work of a probe or a read, run with the recovery point armed.
void ReadWork(png_structp png, void* context) {
    READCALL* call = static_cast<READCALL*>(context);
    ReadHeaderPart(png, call);
    const PNGHEADER& header = call->header;
    if (!FitsInDib(header)) {
        call->failure = ZEZAZU_ERR_MEMORY;
        return;
    }
    unsigned char palette[PALETTE_BYTES];
    FillWorkingPalette(png, call->info, header, palette);
    char* workingPalette = reinterpret_cast<char*>(palette);
    unsigned short width = static_cast<unsigned short>(header.width);
    unsigned short height = static_cast<unsigned short>(header.height);

    if (!call->wantPixels) {
        call->dib = CreateDibHeader(width, height, workingPalette, header.requestedBits);
        if (!call->dib) call->failure = ZEZAZU_ERR_MEMORY;
        return;
    }

    if (header.bitDepth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    RequestWidening(png, header.colorType, header.bitDepth);
    png_read_update_info(png, call->info);
    if (header.colorType == PNG_COLOR_TYPE_RGB ||
        header.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_bgr(png);

    call->dib = CreateDib(width, height, workingPalette, header.requestedBits);
    if (!call->dib) {
        call->failure = ZEZAZU_ERR_MEMORY;
        return;
    }
    call->dibBase = static_cast<unsigned char*>(GlobalLock(call->dib));
    if (!call->dibBase) {
        call->failure = ZEZAZU_ERR_MEMORY;
        return;
    }
    call->rows = static_cast<unsigned char**>(
        CodecAlloc(std::size_t(header.height) * sizeof(unsigned char*)));
    if (!call->rows) {
        call->failure = ZEZAZU_ERR_MEMORY;
        return;
    }
    FillRowTable(call->dibBase, call->rows, header.height);
    StartDecodingRows(&call->stream);
    png_read_image(png, call->rows);
    FinishDecodingRows(png, &call->stream);
    // The chunks after the image are read through the same information
    // record, so that misplaced ones are recognised; what they say is unused.
    png_read_end(png, call->info);
}

// The read stream's buffer: as large as the image data chunks that common
// writers make, so that each comes in one read of the file.
constexpr std::size_t kStreamBufferBytes = 16384;

// Why the calling thread's last probe or read was refused with code 2.
thread_local REFUSAL lastRefusal = REFUSAL_NONE;

// Opens, reads, and releases: the common frame of the probe and the reader.
HGLOBAL RunRead(const char* fileName, bool wantPixels) {
    SYSTEMREASON reason;
    BeginSystemReason(&reason);
    SetError(ZEZAZU_OK);
    lastRefusal = REFUSAL_NONE;
    READCALL call;
    std::memset(&call, 0, sizeof call);
    call.wantPixels = wantPixels;
    call.stream.gate.regroupImageData = wantPixels;

    WatchSystemCalls();
    call.stream.file = fileName ? std::fopen(fileName, "rb") : nullptr;
    if (!call.stream.file) {
        if (fileName) NoteSystemReason(&reason);
        EndFileOperation(ZEZAZU_ERR_OPEN, &reason);
        return nullptr;
    }
    // The stream's buffer is ours, on the stack until the stream is closed
    // below: stdio then neither allocates one nor asks the file system for
    // its block size at the first read.
    char streamBuffer[kStreamBufferBytes];
    std::setvbuf(call.stream.file, streamBuffer, _IOFBF, sizeof streamBuffer);
    unsigned short code = ZEZAZU_OK;
    call.png = CreateReadCodec(&call.stream);
    if (call.png) call.info = png_create_info_struct(call.png);
    if (!call.png || !call.info) {
        code = ZEZAZU_ERR_MEMORY;
    } else {
        WatchSystemCalls();
        if (!RunCodec(call.png, ReadWork, &call)) {
            code = ZEZAZU_ERR_CORRUPT;
            lastRefusal = call.stream.gate.refusal != REFUSAL_NONE ? call.stream.gate.refusal
                                                                   : REFUSAL_CODEC;
            // A read the system failed (a directory, a device error), not
            // a file that ends early or breaks a rule.
            if (std::ferror(call.stream.file)) NoteSystemReason(&reason);
        } else {
            code = call.failure;
        }
    }

    // One clean-up sequence, whatever happened above.
    if (call.png) {
        ReleaseGate(call.png, &call.stream);
        png_destroy_read_struct(&call.png, &call.info, nullptr);
    }
    std::fclose(call.stream.file);
    if (call.dibBase) GlobalUnlock(call.dib);
    CodecFree(call.rows);
    if (code != ZEZAZU_OK && call.dib) {
        GlobalFree(call.dib);
        call.dib = nullptr;
    }
    EndFileOperation(code, &reason);
    return call.dib;
}

}  // namespace

REFUSAL LastRefusal() { return lastRefusal; }

}  // namespace zezazu

extern "C" {

HGLOBAL WINAPI PNGGetFileInformation(const char* fileName) {
    return zezazu::RunRead(fileName, false);
}

HGLOBAL WINAPI PNGReadGraphicFile(const char* fileName) {
    return zezazu::RunRead(fileName, true);
}

}  // extern "C"
