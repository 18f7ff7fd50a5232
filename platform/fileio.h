// Unbuffered file input and output over integer file handles, and string copy.
#pragma once

#include "wintypes.h"
