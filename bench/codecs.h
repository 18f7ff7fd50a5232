// SPDX-License-Identifier: Zlib
// The readers, probes and writers the benchmarks put side by side with the
// filter's exports: libpng called directly, and four other PNG libraries
// with the conversion a host needs around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <png.h>

#include "hostdib.h"

namespace zezazu_bench {

// ---- libpng called directly (libpng_direct.cpp) ----

// The zlib beneath libpng, as the result files name it: "zlib-ng 2.2.2" or
// "zlib 1.2.13".
std::string ZlibName();

// The file's header chunk and palette; false when libpng refuses it.
bool LibpngFormat(const char* path, PNGFORMAT& format);

// A buffer the size of the DIB's rows, with its row table filled once: line
// r at row H - 1 - r.
struct ROWBUFFER {
    unsigned char* pixels;
    png_bytepp rows;
    std::uint32_t height;
};

// Decodes the file into `buffer` with the filter's requests (16-bit
// stripping, interlace handling, blue-green-red order) and nothing else:
// the rows of the narrower formats stay as libpng delivers them.
bool LibpngRead(const char* path, const ROWBUFFER& buffer);

// Reads the signature and the chunks up to the image data.
bool LibpngProbe(const char* path);

// Writes a locked packed DIB as the filter does (palette up to 8 bits, RGB
// for 24, RGBA for 32, blue-green-red order, default filters), at zlib's
// default level unless told otherwise.
bool LibpngWrite(const char* path, const void* dib, int level = 6);

// zlib's parameters for a write: a level, and a strategy and memory level,
// each -1 for libpng's default.
struct WRITEPARAMS {
    int level;
    int strategy;
    int memLevel;
};

// The same write into no file: `bytes` receives the size of the PNG.
bool LibpngWriteCounted(const void* dib, const WRITEPARAMS& params, std::size_t& bytes);

// ---- The peers: decode, then build the DIB; or take the DIB apart, then
// encode (peers.cpp).  A reader returns null, a writer false, on failure. ----

enum PEER { PEER_SPNG, PEER_STB, PEER_LODEPNG, PEER_FREEIMAGE };

// Whether a peer can produce the filter's DIB of a format (stb_image always
// expands palettes, so it cannot), or store a DIB of a depth as the filter
// does (stb_image_write has no palette images).
bool PeerReads(PEER peer, const PNGFORMAT& format);
bool PeerWrites(PEER peer, unsigned dibDepth);

HGLOBAL PeerRead(PEER peer, const char* path, const PNGFORMAT& format);
bool PeerWrite(PEER peer, const char* path, const void* dib);

}  // namespace zezazu_bench
