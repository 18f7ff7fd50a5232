// SPDX-License-Identifier: Zlib
// FreeImage behind plain types (freeimage_peer.cpp): FreeImage.h declares
// Windows types of its own, which clash with the platform layer's, so only
// that file includes it.
#pragma once

#include <cstddef>

namespace zezazu_bench {

// Loads a PNG as a FreeImage bitmap of `depth` bits per pixel (converting
// 16-bit and grey + alpha images as the filter's DIB has them); null on
// failure.  FreeImageRelease frees it.
void* FreeImageLoad(const char* path, unsigned depth);
// The size of the packed DIB of a loaded bitmap, and its copy into `dib`
// (header, colour table of 2^depth entries up to 8 bits, rows).
std::size_t FreeImageDibSize(void* bitmap);
void FreeImageCopyDib(void* bitmap, void* dib);
void FreeImageRelease(void* bitmap);
// Stores a locked packed DIB through FreeImage_Save; false on failure.
bool FreeImageWrite(const char* path, const void* dib);
// FreeImage's version text.
const char* FreeImageVersion();

}  // namespace zezazu_bench
