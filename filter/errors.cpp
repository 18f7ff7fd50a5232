// The last-error code's texts, and the code and texts as a Linux host reads
// them.

#include "lasterror.h"

namespace zezazu {

const char* GetErrorText(unsigned short code) {
    switch (code) {
        case ZZ_OK: return "No error";
        case ZZ_ERR_OPEN: return "Error opening the file";
        case ZZ_ERR_CORRUPT: return "Corrupted or badly formed file";
        case ZZ_ERR_READ: return "Error reading the file";
        case ZZ_ERR_MEMORY: return "Error allocating memory";
        case ZZ_ERR_UNSUPPORTED: return "Unsupported function";
        case ZZ_ERR_CREATE: return "Error creating the file";
        case ZZ_ERR_WRITE: return "Error writing the file";
        case ZZ_ERR_TOO_MANY_BITS: return "Too many bits for the destination";
        default: return "Unknown error -- call 1-800-ZUZ-ORIV";
    }
}

}  // namespace zezazu

#ifndef _WIN32
extern "C" {

unsigned short zezazu_last_error(void) { return zezazu::threadError; }

const char* zezazu_error_text(unsigned short code) { return zezazu::GetErrorText(code); }

}  // extern "C"
#endif
