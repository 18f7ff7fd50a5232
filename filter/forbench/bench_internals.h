// SPDX-License-Identifier: Zlib
// The filter's internals that the benchmarks use, and nothing else sees:
// the codec binding (CreateReadCodec, CreateWriteCodec, RunCodec), so that
// libpng called directly runs under the filter's own error handling and
// memory hooks, and the corpus writer uses the filter's settings; and the
// writer's choice of compression level, which the compression sweep
// measures beside the levels it tries.  Not
// installed, and not for the tool, the fuzz harnesses or a host.
#pragma once

#include "../codec.h"
#include "../pngcompress.h"
