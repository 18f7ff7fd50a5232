// SPDX-License-Identifier: Zlib
/* A host written in C, linked against the shared library: proves that the
   public headers stay C and that a host can probe, read and free. */
#include <stdio.h>
#include <string.h>

#include "zezazu32.h"

int main(int argc, char** argv) {
    HGLOBAL info, dib;
    const BITMAPINFOHEADER* header;
    if (argc != 2) return 2;
    if (strcmp(PNGGetFileExtension(), "PNG") != 0 || PNGGetLibraryVersion() != 0x0100) return 1;
    info = PNGGetFileInformation(argv[1]);
    dib = PNGReadGraphicFile(argv[1]);
    if (!info || !dib) return 1;
    header = (const BITMAPINFOHEADER*)GlobalLock(dib);
    if (!header) return 1;
    printf("%ld x %ld, %u bits, %lu bytes\n", (long)header->biWidth, (long)header->biHeight,
           (unsigned)header->biBitCount, (unsigned long)GlobalSize(dib));
    GlobalUnlock(dib);
    if (GlobalFree(dib) != NULL || GlobalFree(info) != NULL) return 1;
    return GlobalFree(dib) == dib ? 0 : 1; /* a freed handle is refused */
}
