// A small graphics device interface: memory device contexts, DIB drawing and
// palette objects.
#pragma once

#include "wintypes.h"
