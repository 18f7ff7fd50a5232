// SPDX-License-Identifier: Zlib
// The last-error code's texts, the system's reason a failed operation
// leaves (errno, GetLastError()), and the code and texts as a Linux host
// reads them.

#include "lasterror.h"

#include <cerrno>

namespace zezazu {

// Every branch returns a string literal, so the caller must not free the text and may keep the
// pointer. An unlisted code gets the default text, never null.
const char* GetErrorText(unsigned short code) {
    switch (code) {
        case ZEZAZU_OK: return "No error";
        case ZEZAZU_ERR_OPEN: return "Error opening the file";
        case ZEZAZU_ERR_CORRUPT: return "Corrupted or badly formed file";
        case ZEZAZU_ERR_READ: return "Error reading the file";
        case ZEZAZU_ERR_MEMORY: return "Error allocating memory";
        case ZEZAZU_ERR_UNSUPPORTED: return "Unsupported function";
        case ZEZAZU_ERR_CREATE: return "Error creating the file";
        case ZEZAZU_ERR_WRITE: return "Error writing the file";
        case ZEZAZU_ERR_TOO_MANY_BITS: return "Too many bits for the destination";
        default: return "Unknown error -- call 1-800-ZUZ-ORIV";
    }
}

// EndFileOperation turns to this table only when no errno was noted. The mapping loses detail:
// read and write failures both give EIO, so only the last-error code tells them apart.
int ErrnoForCode(unsigned short code) {
    switch (code) {
        case ZEZAZU_OK: return 0;
        case ZEZAZU_ERR_OPEN: return ENOENT;  // the only case: no name at all
        case ZEZAZU_ERR_CORRUPT: return EBADMSG;
        case ZEZAZU_ERR_READ: return EIO;
        case ZEZAZU_ERR_MEMORY: return ENOMEM;
        case ZEZAZU_ERR_UNSUPPORTED: return ENOTSUP;
        case ZEZAZU_ERR_CREATE: return ENOENT;  // no name, or an empty one
        case ZEZAZU_ERR_WRITE: return EIO;
        case ZEZAZU_ERR_TOO_MANY_BITS: return ENOTSUP;
        default: return EINVAL;
    }
}

unsigned long Win32ForCode(unsigned short code) {
    switch (code) {
        case ZEZAZU_OK: return ZZ_WIN32_SUCCESS;
        case ZEZAZU_ERR_OPEN: return ZZ_WIN32_OPEN_FAILED;
        case ZEZAZU_ERR_CORRUPT: return ZZ_WIN32_INVALID_DATA;
        case ZEZAZU_ERR_READ: return ZZ_WIN32_READ_FAULT;
        case ZEZAZU_ERR_MEMORY: return ZZ_WIN32_NOT_ENOUGH_MEMORY;
        case ZEZAZU_ERR_UNSUPPORTED: return ZZ_WIN32_NOT_SUPPORTED;
        case ZEZAZU_ERR_CREATE: return ZZ_WIN32_CANNOT_MAKE;
        case ZEZAZU_ERR_WRITE: return ZZ_WIN32_WRITE_FAULT;
        case ZEZAZU_ERR_TOO_MANY_BITS: return ZZ_WIN32_NOT_SUPPORTED;
        default: return ZZ_WIN32_INVALID_PARAMETER;
    }
}

#ifdef _WIN32
// The enum spells its numbers out so that it exists without the Windows headers; a number that
// differs from theirs stops the Windows build here.
static_assert(ZZ_WIN32_SUCCESS == ERROR_SUCCESS && ZZ_WIN32_ACCESS_DENIED == ERROR_ACCESS_DENIED &&
                  ZZ_WIN32_NOT_ENOUGH_MEMORY == ERROR_NOT_ENOUGH_MEMORY &&
                  ZZ_WIN32_INVALID_DATA == ERROR_INVALID_DATA &&
                  ZZ_WIN32_WRITE_FAULT == ERROR_WRITE_FAULT &&
                  ZZ_WIN32_READ_FAULT == ERROR_READ_FAULT &&
                  ZZ_WIN32_NOT_SUPPORTED == ERROR_NOT_SUPPORTED &&
                  ZZ_WIN32_CANNOT_MAKE == ERROR_CANNOT_MAKE &&
                  ZZ_WIN32_INVALID_PARAMETER == ERROR_INVALID_PARAMETER &&
                  ZZ_WIN32_OPEN_FAILED == ERROR_OPEN_FAILED &&
                  ZZ_WIN32_FILENAME_EXCED_RANGE == ERROR_FILENAME_EXCED_RANGE,
              "the Win32 codes are <windows.h>'s");
#endif

// Has to run before WatchSystemCalls, which clears the errno saved here. The two zeros mean that
// no reason is kept yet.
void BeginSystemReason(SYSTEMREASON* reason) {
    reason->callerErrno = errno;
    reason->number = 0;
    reason->win32 = 0;
}

void WatchSystemCalls() {
    // Successful calls need not reset errno, so a value left from earlier could pass for this
    // step's failure.
    errno = 0;
#ifdef _WIN32
    SetLastError(ERROR_SUCCESS);
#endif
}

void NoteSystemReason(SYSTEMREASON* reason) {
    // The first reason wins: if a write noted ENOSPC and a later step fails with EIO, ENOSPC
    // stays. While both fields are 0, a later call can still fill them.
    if (reason->number || reason->win32) return;
    reason->number = errno;
#ifdef _WIN32
    reason->win32 = GetLastError();
#endif
}

// Takes both numbers because EndFileOperation reports `win32` on Windows and `number` elsewhere.
void NoteOwnReason(SYSTEMREASON* reason, int number, unsigned long win32) {
    if (reason->number || reason->win32) return;
    reason->number = number;
    reason->win32 = win32;
}

// Belongs after all clean-up, since a later system call could overwrite what it leaves. `code`
// alone decides success: with ZEZAZU_OK a noted reason is ignored.
void EndFileOperation(std::uint16_t code, const SYSTEMREASON* reason) {
    SetError(code);
#ifdef _WIN32
    // The system's own code where a Win32 call failed; the C runtime's
    // failures without one (a stream it could not allocate) take the table's.
    DWORD last = ERROR_SUCCESS;
    // With ZEZAZU_ERR_WRITE, a noted 5 is reported as 5, while a noted 0 becomes 29 from the
    // table.
    if (code != ZEZAZU_OK) last = reason->win32 ? DWORD(reason->win32) : DWORD(Win32ForCode(code));
    SetLastError(last);
    // On Windows errno returns to the host's value after failures too.
    errno = reason->callerErrno;
#else
    if (code == ZEZAZU_OK)
        errno = reason->callerErrno;
    else
        errno = reason->number ? reason->number : ErrnoForCode(code);
#endif
}

}  // namespace zezazu

#ifndef _WIN32
extern "C" {

// Reads the thread's own copy, so operations on other threads cannot change the answer.
unsigned short zezazu_last_error(void) { return zezazu::threadError; }

const char* zezazu_error_text(unsigned short code) { return zezazu::GetErrorText(code); }

}  // extern "C"
#endif
