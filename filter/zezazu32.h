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
// null handle or 0; the reason is kept in the module's last-error code.
#pragma once

#include "platform.h"

#ifdef __cplusplus
#include <atomic>
#include <cstdint>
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

#ifdef __cplusplus
}  // extern "C"

// What the library's own code, its tests and its tool share.
namespace zezazu {

// Last-error codes.
enum {
    ZZ_OK = 0,
    ZZ_ERR_OPEN = 1,
    ZZ_ERR_CORRUPT = 2,
    ZZ_ERR_READ = 3,
    ZZ_ERR_MEMORY = 4,
    ZZ_ERR_UNSUPPORTED = 5,
    ZZ_ERR_CREATE = 6,
    ZZ_ERR_WRITE = 7,
    ZZ_ERR_TOO_MANY_BITS = 8,
};

// The last-error code of the most recent file operation, 0 at load.  It is
// shared by every caller in the process and unguarded; the relaxed atomic
// only makes concurrent use defined.
extern std::atomic<std::uint16_t> error;

// The instance handle given to DllEntryPoint.
extern HINSTANCE hInst;

// The static text of a last-error code.
const char* GetErrorText(unsigned short code);

}  // namespace zezazu
#endif
