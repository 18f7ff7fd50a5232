// What the library's own code, its tests and its tool share about the
// last-error code: the codes, the module-wide `error`, each thread's own
// copy, and the texts.  Not installed: hosts use zezazu32.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"
#include "zezazu32.h"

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

// The code of the most recent file operation of the calling thread, so that
// a thread learns its own call's outcome whatever other threads do.
extern thread_local std::uint16_t threadError;

// Records the outcome of a file operation in both.
inline void SetError(std::uint16_t code) {
    error.store(code, std::memory_order_relaxed);
    threadError = code;
}

// The instance handle given to DllEntryPoint.
extern HINSTANCE hInst;

// The static text of a last-error code.
const char* GetErrorText(unsigned short code);

}  // namespace zezazu
