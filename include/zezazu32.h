// SPDX-License-Identifier: Zlib
// zezazu32: a PNG graphic filter.
//
// A host loads the library, asks it for its file extension and version, and
// calls it with file names.  Images cross the boundary as packed DIBs in
// movable global memory:
//   - PNGGetFileInformation returns a header-only packed DIB (header and
//     colour table) describing the DIB that PNGReadGraphicFile will return;
//   - PNGReadGraphicFile returns a complete packed DIB;
//   - PNGWriteGraphicFile stores a packed DIB of the host's as a PNG file.
// A returned handle is unlocked and belongs to the host, which frees it with
// GlobalFree.  A DIB given to the writer stays the host's.  Failures return a
// null handle or 0; the reason is kept in the module's last-error code,
// which a host on Linux reads with zezazu_last_error.  A failed file
// operation also leaves the operating system's reason where the platform
// keeps it: errno on Linux, GetLastError() on Windows (the failed system
// call's own code, or a fixed one for each last-error code where none
// failed).  A successful one leaves errno as it was, and GetLastError() 0.
//
// This is the library's public header: it declares what a host may call, in
// C, and nothing else.  On Linux the types and the memory functions come
// from the two headers beside it; on Windows from <windows.h>.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "wintypes.h"
#include "globalmem.h"
#endif

#if defined(_WIN32)
#define ZEZAZU_EXPORT
#elif defined(__GNUC__)
#define ZEZAZU_EXPORT __attribute__((visibility("default")))
#else
#define ZEZAZU_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Ordinal 1: stores the instance handle and returns 1 for every reason.
ZEZAZU_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason,
                                        LPVOID reserved);

// Ordinal 2: the static text "PNG"; the host must not free or change it.
ZEZAZU_EXPORT const char* WINAPI PNGGetFileExtension(void);

// Ordinal 3: 0x0100.
ZEZAZU_EXPORT WORD WINAPI PNGGetLibraryVersion(void);

// Ordinal 4: a header-only packed DIB describing the file, or null.
ZEZAZU_EXPORT HGLOBAL WINAPI PNGGetFileInformation(const char* fileName);

// Ordinal 5: the file as a complete packed DIB, or null.
ZEZAZU_EXPORT HGLOBAL WINAPI PNGReadGraphicFile(const char* fileName);

// Ordinal 6: writes the packed DIB as a PNG file; 1 on success, 0 on failure,
// in which case no file of that name is left behind.
ZEZAZU_EXPORT WORD WINAPI PNGWriteGraphicFile(const char* fileName,
                                              HGLOBAL dib);

// The last-error codes.  On Linux zezazu_last_error gives them and
// zezazu_error_text their texts; on Windows docs/windows.md gives the
// GetLastError() value each leaves.
enum {
    ZEZAZU_OK = 0,                 // "No error"
    ZEZAZU_ERR_OPEN = 1,           // "Error opening the file"
    ZEZAZU_ERR_CORRUPT = 2,        // "Corrupted or badly formed file"
    ZEZAZU_ERR_READ = 3,           // "Error reading the file"
    ZEZAZU_ERR_MEMORY = 4,         // "Error allocating memory"
    ZEZAZU_ERR_UNSUPPORTED = 5,    // "Unsupported function"
    ZEZAZU_ERR_CREATE = 6,         // "Error creating the file"
    ZEZAZU_ERR_WRITE = 7,          // "Error writing the file"
    ZEZAZU_ERR_TOO_MANY_BITS = 8   // "Too many bits for the destination"
};

#ifndef _WIN32
// The last-error code of the calling thread's most recent file operation
// (0: it succeeded), 0 before the first.  A host that calls from one thread
// sees the module's one code.  The DLL does not export it.
ZEZAZU_EXPORT unsigned short zezazu_last_error(void);

// The static text of a last-error code: "No error", "Error opening the
// file", ...; any unknown code has the same text of its own.
ZEZAZU_EXPORT const char* zezazu_error_text(unsigned short code);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
