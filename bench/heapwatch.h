// SPDX-License-Identifier: Zlib
// Peak heap use of a stretch of code.  The benchmark program replaces the C
// library's allocation functions with counting ones that forward to the
// C library's own, so every heap block of the process is seen: those of the
// filter, of libpng and zlib, of the peers and of the C++ library.
#pragma once

#include <cstdint>

namespace zezazu_bench {

struct HEAPUSE {
    std::int64_t peakBytes;    // highest use above the level at the start
    std::int64_t allocations;  // blocks allocated in between
};

void HeapWatchStart();
HEAPUSE HeapWatchStop();

}  // namespace zezazu_bench
