// SPDX-License-Identifier: Zlib
// What the widening files share (widen.h is their interface to the reader):
// the scalar loops, which also take the pixels a vector loop leaves over,
// the frame of every 2-bit loop, and each instruction set's table of loops.
#pragma once

#include "widen.h"

namespace zezazu {

// ---- widenscalar.cpp ----

// Each widens the pixels [begin, end) of a row in place, from the right.
// The 2-bit loop counts input bytes instead, and writes only output bytes
// below outBytes.
void Widen2To4Bytes(unsigned char* row, png_uint_32 begin, png_uint_32 end, png_uint_32 outBytes);
void GreyToBgr(unsigned char* row, png_uint_32 begin, png_uint_32 end);
void GreyAlphaToBgr(unsigned char* row, png_uint_32 begin, png_uint_32 end);
void GreyAlphaToBgra(unsigned char* row, png_uint_32 begin, png_uint_32 end);
void BgrToBgra(unsigned char* row, png_uint_32 begin, png_uint_32 end);

// A 2-bit row: the vector loop `widenBlocks` (null for none) takes the
// first `blocks` blocks of `blockBytes` input bytes, whose output lies
// wholly inside the widened row; the scalar loop takes the bytes right of
// them, first; an odd width then leaves the last low nibble, outside the
// image, zero, as the DIB holds it.
using WIDEN2BLOCKS = void (*)(unsigned char* row, png_uint_32 blocks);
void Widen2To4Framed(unsigned char* row, png_uint_32 width, png_uint_32 blockBytes,
                     WIDEN2BLOCKS widenBlocks);

// The whole-row scalar loops, by kind.
extern const WIDENFN kScalarLoops[WIDEN_KINDS];

// ---- widenx86.cpp ----

// The loops of an x86 instruction set, by kind, with null entries for the
// kinds it has no loop of its own for; null when the build is not for x86
// or the processor lacks the set.
const WIDENFN* X86Loops(WIDENSET set);

// ---- widendispatch.cpp ----

// The loops of the best instruction set the processor has.
const WIDENFN* BestLoops();

}  // namespace zezazu
