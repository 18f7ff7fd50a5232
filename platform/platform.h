// The Windows interface the filter and the toolkit are written against: the
// real one on Windows, our own layer elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "wintypes.h"
#include "globalmem.h"
#ifdef __cplusplus
// The file and GDI functions of the layer serve the library's own code and
// its tests; the shared library exports only the memory functions.
#include "fileio.h"
#include "gdi.h"
#endif
#endif
