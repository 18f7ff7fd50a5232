// SPDX-License-Identifier: Zlib
// What the two halves of the replacement module share: the names of
// temporaries, the counter behind them, and the thread's last temporary
// that could not be removed.  Private to filereplace*.cpp; nothing else
// includes it.
#pragma once

#include <cstddef>

#include "filereplace.h"

namespace zezazu {
namespace replacement {

// Names tried for a temporary before the creation gives up.
constexpr int kCreateAttempts = 64;

// The next temporary's own name: ".zezazu-HOST-PID-COUNTER.tmp".
void NextTemporaryName(char name[TEMPORARY_NAME_BYTES]);

// Whether `name` is a temporary's; its HOST and PID when it is.
bool ParseTemporaryName(const char* name, unsigned* host, unsigned long* process);

// This machine's HOST: a hash of its name.
unsigned MachineTag();

// Where the folder part of `path` ends: the length of the prefix that a
// file name beside it takes, separator included (0 for a bare file name).
std::size_t FolderLength(const char* path);

// Records `path` as the last temporary this thread could not remove, for
// TakeLeftoverTemporary.
void NoteLeftover(const char* path);

}  // namespace replacement
}  // namespace zezazu
