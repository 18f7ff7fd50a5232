// The filter's internals that the benchmarks use, and nothing else sees:
// the codec binding (CreateReadCodec, CreateWriteCodec, RunCodec), so that
// libpng called directly runs under the filter's own error handling and
// memory hooks, and the corpus writer uses the filter's settings.  Not
// installed, and not for the tool, the fuzz harnesses or a host.
#pragma once

#include "../codec.h"
