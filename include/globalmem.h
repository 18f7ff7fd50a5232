// SPDX-License-Identifier: Zlib
// Movable global memory: blocks named by handles that are not addresses.
// A handle gives its block's address only while locked; lock counts nest;
// an unknown or already freed handle is refused, never dereferenced.
#pragma once

#include "wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocates a block of `bytes` bytes; GMEM_ZEROINIT zero-fills it.  Returns
// its handle, or null.  Every block is movable whatever the flags say.
ZEZAZU_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);

// Increments the lock count and returns the block's address, or null for an
// unknown handle (or a block of size 0).
ZEZAZU_PLATFORM_API LPVOID GlobalLock(HGLOBAL handle);

// Decrements the lock count.  Returns non-zero while the block stays locked,
// 0 once it is unlocked or when the handle is unknown or was not locked.
ZEZAZU_PLATFORM_API BOOL GlobalUnlock(HGLOBAL handle);

// Releases the block.  Returns null on success, the handle itself when it is
// unknown (already freed, or never allocated here).
ZEZAZU_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL handle);

// The size the block was allocated with, or 0 for an unknown handle.
ZEZAZU_PLATFORM_API SIZE_T GlobalSize(HGLOBAL handle);

#ifdef __cplusplus
}  // extern "C"
#endif
