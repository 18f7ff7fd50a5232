// The PNG writer.

#include "zezazu32.h"

extern "C" WORD WINAPI PNGWriteGraphicFile(const char* /*fileName*/, HGLOBAL /*dib*/) {
    zezazu::error.store(zezazu::ZZ_ERR_UNSUPPORTED, std::memory_order_relaxed);
    return 0;
}
