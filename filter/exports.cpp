// SPDX-License-Identifier: Zlib
// The library's entry point, its extension and version, and its module-wide
// state.

#include "lasterror.h"

namespace zezazu {

std::atomic<std::uint16_t> error{0};
thread_local std::uint16_t threadError = 0;
HINSTANCE hInst = nullptr;

}  // namespace zezazu

extern "C" {

// On Windows the DLL's entry point stays the C runtime's own start-up
// (DllMainCRTStartup).  MinGW-w64's start-up initialises the runtime linked
// into the DLL and then hands every attach and detach notification to the
// function named DllEntryPoint, so ours receives them with the runtime ready.
// No DllMain is defined: the start-up calls that too, and one that forwarded
// to DllEntryPoint would deliver every notification twice.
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
