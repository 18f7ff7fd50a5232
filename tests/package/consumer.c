// SPDX-License-Identifier: Zlib
/* A host built against the installed package only (its headers, its CMake
   package or its pkg-config file): calls every function the installed
   headers declare, so that a declaration the library does not define fails
   the link.  Reads the PNG given, writes it back as a PNG, reads that. */
#include <stdio.h>
#include <string.h>

#include <zezazu32.h>

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "consumer: %s failed\n", what);
    return ok;
}

int main(int argc, char** argv) {
    HGLOBAL info, dib, again, block;
    BITMAPINFOHEADER header;
    void* bytes;
    int ok = 1;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer IN.png OUT.png\n");
        return 2;
    }
    ok &= Check(DllEntryPoint(NULL, DLL_PROCESS_ATTACH, NULL) == 1, "DllEntryPoint");
    ok &= Check(strcmp(PNGGetFileExtension(), "PNG") == 0, "PNGGetFileExtension");
    ok &= Check(PNGGetLibraryVersion() == 0x0100, "PNGGetLibraryVersion");

    ok &= Check(PNGGetFileInformation("/nonexistent/in.png") == NULL && zezazu_last_error() == 1,
                "zezazu_last_error after a failure");
    ok &= Check(strcmp(zezazu_error_text(1), "Error opening the file") == 0, "zezazu_error_text");

    info = PNGGetFileInformation(argv[1]);
    dib = PNGReadGraphicFile(argv[1]);
    ok &= Check(info && dib && zezazu_last_error() == 0, "PNGGetFileInformation, PNGReadGraphicFile");
    if (!ok) return 1;
    memcpy(&header, GlobalLock(dib), sizeof header);
    ok &= Check(GlobalUnlock(dib) == 0, "GlobalUnlock");
    ok &= Check(PNGWriteGraphicFile(argv[2], dib) == 1, "PNGWriteGraphicFile");
    again = PNGReadGraphicFile(argv[2]);
    ok &= Check(again && GlobalSize(again) == GlobalSize(dib), "reading the written file");

    block = GlobalAlloc(GHND, 16);
    bytes = block ? GlobalLock(block) : NULL;
    ok &= Check(bytes != NULL && ((unsigned char*)bytes)[15] == 0, "GlobalAlloc, GlobalLock");
    GlobalUnlock(block);

    ok &= Check(GlobalFree(block) == NULL && GlobalFree(again) == NULL && GlobalFree(dib) == NULL &&
                GlobalFree(info) == NULL, "GlobalFree");
    if (ok)
        printf("consumer: %ld x %ld, %u bits, written and read back\n", (long)header.biWidth,
               (long)header.biHeight, (unsigned)header.biBitCount);
    return ok ? 0 : 1;
}
