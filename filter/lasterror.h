// SPDX-License-Identifier: Zlib
// What the library's own code, its tests and its tool share about the
// last-error code: the codes, the module-wide `error`, each thread's own
// copy, and the texts.  Not installed: hosts use zezazu32.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"
#include "zezazu32.h"

namespace zezazu {

// The last-error codes are the public ones, ZEZAZU_OK and ZEZAZU_ERR_*
// (zezazu32.h).

// The last-error code of the most recent file operation, 0 at load.  It is
// shared by every caller in the process and unguarded; the relaxed atomic
// only makes concurrent use defined.
extern std::atomic<std::uint16_t> error;

// The code of the most recent file operation of the calling thread, so that
// a thread learns its own call's outcome whatever other threads do.
extern thread_local std::uint16_t threadError;

// Records the outcome of a file operation in both.
inline void SetError(std::uint16_t code) {
    error.store(code, std::memory_order_relaxed);
    threadError = code;
}

// ---- the operating system's reason ----
//
// After a failed file operation the host also learns why in its platform's
// own terms: errno on Linux, GetLastError() on Windows.  Where a system call
// failed, that is the call's own code, kept from the moment of the failure to
// the end of the operation so that the clean-up (closing the stream,
// removing a new file, freeing memory) cannot replace it.  Otherwise it is
// the code's entry in one fixed table (ErrnoForCode, Win32ForCode).  After a
// success errno is as the host left it, and GetLastError() is 0.

// The Win32 codes the library leaves of its own accord; the numbers are
// those of <windows.h>'s ERROR_ names (checked there at compile time).
enum : unsigned long {
    ZZ_WIN32_SUCCESS = 0,             // ERROR_SUCCESS
    ZZ_WIN32_ACCESS_DENIED = 5,       // ERROR_ACCESS_DENIED
    ZZ_WIN32_NOT_ENOUGH_MEMORY = 8,   // ERROR_NOT_ENOUGH_MEMORY
    ZZ_WIN32_INVALID_DATA = 13,       // ERROR_INVALID_DATA
    ZZ_WIN32_WRITE_FAULT = 29,        // ERROR_WRITE_FAULT
    ZZ_WIN32_READ_FAULT = 30,         // ERROR_READ_FAULT
    ZZ_WIN32_NOT_SUPPORTED = 50,      // ERROR_NOT_SUPPORTED
    ZZ_WIN32_CANNOT_MAKE = 82,        // ERROR_CANNOT_MAKE
    ZZ_WIN32_INVALID_PARAMETER = 87,  // ERROR_INVALID_PARAMETER
    ZZ_WIN32_OPEN_FAILED = 110,       // ERROR_OPEN_FAILED
    ZZ_WIN32_FILENAME_EXCED_RANGE = 206,  // ERROR_FILENAME_EXCED_RANGE
};

// The reason of one file operation.  Plain data; filled by BeginSystemReason.
struct SYSTEMREASON {
    int callerErrno;      // errno as the host had it when the call began
    int number;           // errno of the system call that failed; 0: none
    unsigned long win32;  // Windows: GetLastError() of that call; 0: none
};

// At the start of a file operation.
void BeginSystemReason(SYSTEMREASON* reason);

// Before a step whose failure a system call may explain: clears errno and,
// on Windows, the thread's last-error code, so that what they hold after a
// failure is that step's.
void WatchSystemCalls();

// After the step failed: keeps what errno (Windows: GetLastError()) says
// since WatchSystemCalls, unless a reason is kept already or the system
// said nothing.
void NoteSystemReason(SYSTEMREASON* reason);

// A refusal of the library's own where the system would have refused for
// the same reason (a name too long): kept as if the system had said it.
void NoteOwnReason(SYSTEMREASON* reason, int number, unsigned long win32);

// Ends a file operation: records `code` (SetError), then leaves errno (and
// on Windows the last-error code) as the comment above says.
void EndFileOperation(std::uint16_t code, const SYSTEMREASON* reason);

// The fixed table: a failure with `code` that no system call explains.
int ErrnoForCode(unsigned short code);
unsigned long Win32ForCode(unsigned short code);

// The instance handle given to DllEntryPoint.
extern HINSTANCE hInst;

// The static text of a last-error code.
const char* GetErrorText(unsigned short code);

}  // namespace zezazu
