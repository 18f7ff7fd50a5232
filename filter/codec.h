// SPDX-License-Identifier: Zlib
// The binding of a file operation to libpng: zero-filled heap memory, silent
// errors that return to the operation's recovery point, ignored warnings, and
// stream input and output over a FILE* opened in binary mode.
#pragma once

#include <cstddef>
#include <cstdio>

#include <png.h>

#include "pngaccept.h"

namespace zezazu {

// Zero-filled heap memory for libpng's blocks and the row tables.  A null
// result is an allocation failure.
void* CodecAlloc(std::size_t bytes);
void CodecFree(void* block);

// A block for our own use during a libpng call that is always written
// before it is read, so it is not zero-filled; freed with png_free or
// CodecFree.  A failed allocation raises a libpng error.
void* CodecScratch(png_structp png, std::size_t bytes);

// The stream of one file operation, which libpng reads or writes through
// our callbacks.
struct CODECSTREAM {
    FILE* file;
    // The reader's view of the chunks it hands libpng (pngaccept.h).
    PNGGATE gate;
};

// Reads exactly `length` bytes of the stream's file; false on a short read.
bool ReadStreamBytes(CODECSTREAM* stream, void* data, std::size_t length);

// Reads up to `length` bytes of the stream's file; returns how many it read,
// fewer only at the file's end or on an error.
std::size_t ReadStreamSome(CODECSTREAM* stream, void* data, std::size_t length);

// Creates a read codec over `stream`, reading through the acceptance gate
// (pngaccept.h); libpng's complaints are warnings, as libpng has them by
// default.  Returns null when it cannot be allocated.
png_structp CreateReadCodec(CODECSTREAM* stream);

// Creates a write codec over the stream in `*file`, which is read at each
// write: the caller's field stays the one holder of the stream, and may be
// set after the codec is made.  A write that stores fewer bytes than asked
// is an error.  Returns null when it cannot be allocated.
png_structp CreateWriteCodec(FILE** file);

// Runs `work` with the codec's recovery point armed.  Returns true when it
// ran to its end, false when libpng raised an error (any message dropped).
// The only place that calls setjmp: `work` and everything it touches are
// plain data, and what it acquires is recorded in `context`, which outlives
// the jump.
bool RunCodec(png_structp png, void (*work)(png_structp png, void* context),
              void* context);

}  // namespace zezazu
