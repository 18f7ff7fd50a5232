// SPDX-License-Identifier: Zlib
// libspng, stb_image, lodepng and FreeImage as a host would use them to
// trade packed DIBs: each of the first three decodes the whole image into a
// buffer of its own in the pixel layout closest to the DIB's, which the host
// then converts into a DIB, and encodes top-down pixels that the host first
// takes out of the DIB; FreeImage's bitmaps are DIBs already, which the host
// copies into and out of a packed DIB, converting 16-bit images with
// FreeImage's converters.  Every library runs with its own default settings.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lodepng.h>
#include <spng.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "codecs.h"
#include "freeimage_peer.h"

namespace zezazu_bench {

namespace {

// ---- libspng ----

HGLOBAL SpngRead(const char* path, const PNGFORMAT& format) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    spng_ctx* ctx = spng_ctx_new(0);
    // The two are chosen as a pair: fmt tells libspng what to produce, layout tells PixelsToDib
    // how to read it. A change to one needs the matching change to the other.
    int fmt;
    PIXELLAYOUT layout;
    switch (format.colorType) {
    case 2: fmt = SPNG_FMT_RGB8; layout = LAYOUT_RGB8; break;
    case 6: fmt = SPNG_FMT_RGBA8; layout = LAYOUT_RGBA8; break;
    case 4:
        // SPNG_FMT_GA8 is for greys that gain an alpha channel: grey-alpha
        // files come out raw, or as RGBA with red = green = blue.
        if (format.bitDepth == 8) {
            fmt = SPNG_FMT_RAW; layout = LAYOUT_GA8;
        } else {
            // Grey-alpha of 16 bits takes this way, since raw output would keep 16-bit samples and
            // no layout describes those with alpha.
            fmt = SPNG_FMT_RGBA8; layout = LAYOUT_RGBA8;
        }
        break;
    case 0:
        if (format.bitDepth == 8) {
            fmt = SPNG_FMT_G8; layout = LAYOUT_G8;
        } else if (format.bitDepth == 16) {
            fmt = SPNG_FMT_RAW; layout = LAYOUT_G16;
        } else {
            fmt = SPNG_FMT_RAW; layout = LAYOUT_PACKED;
        }
        break;
    // Palette files land here, and their indices stay packed as in the file; the colours come from
    // format.palette instead.
    default: fmt = SPNG_FMT_RAW; layout = LAYOUT_PACKED; break;
    }
    HGLOBAL dib = nullptr;
    std::size_t bytes = 0;
    void* pixels = nullptr;
    // Each step runs only if the one before it succeeded. The buffer is assigned inside the chain,
    // so it is either null or allocated at the free below, whichever step failed.
    if (ctx && spng_set_png_file(ctx, file) == 0 &&
        spng_decoded_image_size(ctx, fmt, &bytes) == 0 &&
        (pixels = std::malloc(bytes)) != nullptr &&
        spng_decode_image(ctx, pixels, bytes, fmt, 0) == 0) {
        // The row length is derived from libspng's own total: 5 pixels of 4 bits take 3 bytes a
        // row, so 3 rows give 9 bytes and 9 / 3 = 3.
        PIXELS in = {static_cast<unsigned char*>(pixels), format.width, format.height,
                     bytes / format.height, layout, format.bitDepth};
        dib = PixelsToDib(format, in);
    }
    std::free(pixels);
    spng_ctx_free(ctx);
    std::fclose(file);
    return dib;
}

bool SpngWrite(const char* path, const void* dib) {
    ENCODERINPUT in;
    // With bitStream off, each packed row starts on a new byte, as PNG rows do, which is what lets
    // SPNG_FMT_PNG below take the buffer as it is.
    DibToPixels(dib, false, in);
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_ihdr ihdr = {};
    ihdr.width = in.width;
    ihdr.height = in.height;
    ihdr.bit_depth = static_cast<uint8_t>(in.bits <= 8 ? in.bits : 8);
    ihdr.color_type = static_cast<uint8_t>(in.bits <= 8 ? SPNG_COLOR_TYPE_INDEXED
                                           : in.bits == 32 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                                           : SPNG_COLOR_TYPE_TRUECOLOR);
    bool ok = ctx && spng_set_png_file(ctx, file) == 0 && spng_set_ihdr(ctx, &ihdr) == 0;
    if (ok && in.bits <= 8) {
        spng_plte plte = {};
        // The palette is a flat run of triples, so 48 bytes make 16 entries.
        plte.n_entries = std::uint32_t(in.palette.size() / 3);
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = in.palette[3 * i];
            plte.entries[i].green = in.palette[3 * i + 1];
            plte.entries[i].blue = in.palette[3 * i + 2];
        }
        ok = spng_set_plte(ctx, &plte) == 0;
    }
    // SPNG_FMT_PNG says that the pixels already have the format set in ihdr, and
    // SPNG_ENCODE_FINALIZE has the end of the file written in the same call.
    ok = ok && spng_encode_image(ctx, in.pixels.data(), in.pixels.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE) == 0;
    // The context goes before the file it writes to, and the result of the close still counts.
    spng_ctx_free(ctx);
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

// ---- stb_image ----

HGLOBAL StbRead(const char* path, const PNGFORMAT& format) {
    int components;
    PIXELLAYOUT layout;
    switch (format.colorType) {
    case 2: components = 3; layout = LAYOUT_RGB8; break;
    case 6: components = 4; layout = LAYOUT_RGBA8; break;
    case 4: components = 2; layout = LAYOUT_GA8; break;
    // stb_image spreads low-depth greys over 0..255, so a 4-bit 5 arrives as 85. LAYOUT_GSCALED
    // together with the file's bit depth lets the conversion get back to the DIB's own values.
    case 0: components = 1; layout = format.bitDepth < 8 ? LAYOUT_GSCALED : LAYOUT_G8; break;
    default: return nullptr;  // palettes come back expanded
    }
    int width, height, channels;
    // The last argument forces the number of components per pixel; channels receives the file's
    // own number and is not used. Samples of 16 bits come back as 8.
    unsigned char* pixels = stbi_load(path, &width, &height, &channels, components);
    if (!pixels) return nullptr;
    PIXELS in = {pixels, format.width, format.height,
                 std::size_t(format.width) * components, layout, format.bitDepth};
    HGLOBAL dib = PixelsToDib(format, in);
    stbi_image_free(pixels);
    return dib;
}

bool StbWrite(const char* path, const void* dib) {
    ENCODERINPUT in;
    DibToPixels(dib, false, in);
    // stb_image_write has no palette output, so indexed DIBs are refused here. PeerWrites gives
    // the same answer in advance.
    if (in.bits != 24 && in.bits != 32) return false;
    int components = in.bits / 8;
    return stbi_write_png(path, int(in.width), int(in.height), components, in.pixels.data(),
                          int(in.stride)) != 0;
}

// ---- lodepng ----

HGLOBAL LodepngRead(const char* path, const PNGFORMAT& format) {
    unsigned char* file = nullptr;
    std::size_t fileSize = 0;
    if (lodepng_load_file(&file, &fileSize, path) != 0) return nullptr;
    LodePNGState state;
    lodepng_state_init(&state);
    PIXELLAYOUT layout = LAYOUT_PACKED;
    std::size_t stride = 0;
    // Applies to the converted formats, so 16-bit files are narrowed to 8 by lodepng. The packed
    // case turns conversion off and does not depend on it.
    state.info_raw.bitdepth = 8;
    switch (format.colorType) {
    case 2: state.info_raw.colortype = LCT_RGB; layout = LAYOUT_RGB8; stride = 3; break;
    case 6: state.info_raw.colortype = LCT_RGBA; layout = LAYOUT_RGBA8; stride = 4; break;
    case 4: state.info_raw.colortype = LCT_GREY_ALPHA; layout = LAYOUT_GA8; stride = 2; break;
    case 0:
        if (format.bitDepth >= 8) {
            state.info_raw.colortype = LCT_GREY;
            layout = LAYOUT_G8;
            stride = 1;
            break;
        }
        [[fallthrough]];
    default:
        // The file's own indices or greys, rows run together bit by bit.
        state.decoder.color_convert = 0;
        break;
    }
    // Up to here stride holds bytes per pixel, from here bytes per row; for packed pixels it is
    // still 0.
    stride *= format.width;
    // Rows that end on a byte boundary have a true stride even in a bit stream: 10 pixels of 4
    // bits are 40 bits, so 5 bytes. 9 pixels are 36 bits, the next row starts in mid-byte, and the
    // stride stays 0 to mark the stream.
    if (layout == LAYOUT_PACKED && (std::size_t(format.width) * format.bitDepth) % 8 == 0)
        stride = std::size_t(format.width) * format.bitDepth / 8;

    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    HGLOBAL dib = nullptr;
    if (lodepng_decode(&pixels, &width, &height, &state, file, fileSize) == 0) {
        PIXELS in = {pixels, format.width, format.height, stride, layout, format.bitDepth};
        dib = PixelsToDib(format, in);
    }
    std::free(pixels);
    lodepng_state_cleanup(&state);
    std::free(file);
    return dib;
}

bool LodepngWrite(const char* path, const void* dib) {
    ENCODERINPUT in;
    // lodepng takes raw pixels below 8 bits as one run without padding at row ends, hence
    // bitStream is set here and not for the other peers in this file.
    DibToPixels(dib, true, in);
    LodePNGState state;
    lodepng_state_init(&state);
    // Otherwise lodepng would pick a colour type of its own from the image's content, and the file
    // would no longer have the DIB's depth.
    state.encoder.auto_convert = 0;
    // The raw and the file mode are set alike, palette included, so that the encoder has no pixels
    // to convert. Every entry is added as opaque.
    LodePNGColorMode* modes[2] = {&state.info_raw, &state.info_png.color};
    for (LodePNGColorMode* mode : modes) {
        mode->colortype = in.bits <= 8 ? LCT_PALETTE : in.bits == 32 ? LCT_RGBA : LCT_RGB;
        mode->bitdepth = unsigned(in.bits <= 8 ? in.bits : 8);
        for (std::size_t i = 0; i + 2 < in.palette.size(); i += 3)
            lodepng_palette_add(mode, in.palette[i], in.palette[i + 1], in.palette[i + 2], 255);
    }
    unsigned char* png = nullptr;
    std::size_t pngSize = 0;
    bool ok = lodepng_encode(&png, &pngSize, in.pixels.data(), in.width, in.height, &state) == 0 &&
              lodepng_save_file(png, pngSize, path) == 0;
    std::free(png);
    lodepng_state_cleanup(&state);
    return ok;
}

// ---- FreeImage (freeimage_peer.h) ----

HGLOBAL FreeImageRead(const char* path, const PNGFORMAT& format) {
    // The filter's DIB depth for this format is passed to the loader, which is asked for a bitmap
    // of that depth.
    const unsigned depth = DibDepthOf(format);
    void* bitmap = FreeImageLoad(path, depth);
    if (!bitmap) return nullptr;
    // The bitmap is already a DIB, so there is no PIXELS step: one block of the size it reports is
    // allocated and filled. The bitmap stays alive until the copy is done and is released on
    // success and failure alike.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, FreeImageDibSize(bitmap));
    void* base = dib ? GlobalLock(dib) : nullptr;
    if (base) {
        FreeImageCopyDib(bitmap, base);
        GlobalUnlock(dib);
    } else if (dib) {
        // Allocated but not lockable: the block is given back and the caller sees null, as for any
        // other failure.
        GlobalFree(dib);
        dib = nullptr;
    }
    FreeImageRelease(bitmap);
    return dib;
}

}  // namespace

// Tells in advance which formats a peer can turn into the filter's DIB. The stb_image line mirrors
// the default case of StbRead, so the two have to change together.
bool PeerReads(PEER peer, const PNGFORMAT& format) {
    // FreeImage widens 2-bit images to 8 bits of 256 levels.
    return !(peer == PEER_STB && format.colorType == 3) &&
           !(peer == PEER_FREEIMAGE && format.bitDepth == 2);
}

bool PeerWrites(PEER peer, unsigned dibDepth) {
    return !(peer == PEER_STB && dibDepth <= 8);
}

// A non-null result is an unlocked block that the caller owns and frees. The format must describe
// the same file, as the readers take width, height and depth from it.
HGLOBAL PeerRead(PEER peer, const char* path, const PNGFORMAT& format) {
    switch (peer) {
    case PEER_SPNG: return SpngRead(path, format);
    case PEER_STB: return StbRead(path, format);
    case PEER_LODEPNG: return LodepngRead(path, format);
    case PEER_FREEIMAGE: return FreeImageRead(path, format);
    }
    return nullptr;
}

// Takes the address of a locked DIB, not its handle, and the block must stay locked until the call
// returns.
bool PeerWrite(PEER peer, const char* path, const void* dib) {
    switch (peer) {
    case PEER_SPNG: return SpngWrite(path, dib);
    case PEER_STB: return StbWrite(path, dib);
    case PEER_LODEPNG: return LodepngWrite(path, dib);
    case PEER_FREEIMAGE: return FreeImageWrite(path, dib);
    }
    return false;
}

}  // namespace zezazu_bench
