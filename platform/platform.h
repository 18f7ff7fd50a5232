// SPDX-License-Identifier: Zlib
// The Windows interface the filter and the toolkit are written against: the
// real one on Windows, our own layer elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "wintypes.h"
#include "globalmem.h"
#ifdef __cplusplus
namespace zezazu {

// What the memory layer holds at this moment, for tests that prove nothing
// leaks.
struct GLOBALBLOCKCOUNTS {
    SIZE_T blocks;        // blocks allocated and not freed
    SIZE_T lockedBlocks;  // of those, blocks with a lock count above 0
};
GLOBALBLOCKCOUNTS GetGlobalBlockCounts();

}  // namespace zezazu

// The file and GDI functions of the layer serve the library's own code and
// its tests; the shared library exports only the memory functions.
#include "fileio.h"
#include "gdi.h"
#endif
#endif
