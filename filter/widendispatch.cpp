// SPDX-License-Identifier: Zlib
// The choice of widening loops: by kind and instruction set for the tests,
// the best the processor runs for the reader.

#include "widenloops.h"

namespace zezazu {

WIDENFN WideningLoop(WIDENKIND kind, WIDENSET set) {
    if (kind >= WIDEN_KINDS || set >= WIDEN_SETS) return nullptr;
    if (set == WIDEN_SCALAR) return kScalarLoops[kind];
    const WIDENFN* own = X86Loops(set);
    if (!own) return nullptr;
    return own[kind] ? own[kind] : WideningLoop(kind, static_cast<WIDENSET>(set - 1));
}

namespace {

struct WIDENLOOPS {
    WIDENFN loops[WIDEN_KINDS];
};

WIDENLOOPS FindBestLoops() {
    WIDENLOOPS best;
    for (int kind = 0; kind < WIDEN_KINDS; ++kind) {
        best.loops[kind] = nullptr;
        for (int set = WIDEN_SETS; !best.loops[kind] && set-- > 0;)
            best.loops[kind] =
                WideningLoop(static_cast<WIDENKIND>(kind), static_cast<WIDENSET>(set));
    }
    return best;
}

}  // namespace

const WIDENFN* BestLoops() {
    static const WIDENLOOPS best = FindBestLoops();
    return best.loops;
}

}  // namespace zezazu
