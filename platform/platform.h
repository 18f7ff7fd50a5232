// The Windows interface the filter and the toolkit are written against: the
// real one on Windows, our own layer elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "wintypes.h"
#include "globalmem.h"
#include "fileio.h"
#include "gdi.h"
#endif
