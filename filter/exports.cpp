// The library's entry point, its extension and version, and its module-wide
// state.

#include "zezazu32.h"

namespace zezazu {

std::atomic<std::uint16_t> error{0};
HINSTANCE hInst = nullptr;

}  // namespace zezazu

extern "C" {

BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD /*reason*/,
                          LPVOID /*reserved*/) {
    zezazu::hInst = instance;
    return 1;
}

const char* WINAPI PNGGetFileExtension(void) {
    static const char extension[] = "PNG";
    return extension;
}

WORD WINAPI PNGGetLibraryVersion(void) { return 0x0100; }

}  // extern "C"
