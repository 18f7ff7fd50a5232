// SPDX-License-Identifier: Zlib
// Running a batch: worker threads that take the jobs in turn, the outputs
// they put in place by groups, the progress line, and the stop that a
// SIGINT, SIGTERM or SIGHUP asks for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batchplan.h"
#include "filereplace.h"

namespace zztool {

// The files of a batch so far.
struct BATCHCOUNTS {
    std::atomic<std::size_t> converted{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> pending{0};  // written, waiting in a group
};

// The outputs the workers have written into temporaries that replace
// earlier files, waiting to be renamed over their targets; the committer
// thread commits them by groups (see batchrun.cpp for the group's size).
struct OUTPUTGROUP {
    std::mutex lock;
    std::condition_variable changed;  // a file added, a group committed, closed
    std::vector<zezazu::REPLACEMENT> replacements;
    std::vector<const char*> outputs;  // each replacement's output as named
    std::uint64_t bytes;               // written into the group's files
    long long startedAt;               // when its first file was added (ms)
    std::size_t committing;            // files of the group being committed
    bool closed;                       // the workers are done
    BATCHCOUNTS* counts;
};

// What the conversion of one job did: the file is done, has failed (its
// failure reported), waits in the group, or was given up after a stop
// (its temporary removed; neither converted nor failed).
enum OUTCOME { OUTCOME_CONVERTED, OUTCOME_FAILED, OUTCOME_PENDING, OUTCOME_ABANDONED };

typedef OUTCOME (*CONVERSION)(const JOB& job, OUTPUTGROUP* group);

// Finishes a replacement whose bytes are all written (`bytes` of them) and
// puts it in place: a new name at once, a file that replaces an earlier one
// with the rest of its group, which waits for the disk once for all
// (without a group, at once).  A stop requested meanwhile abandons it:
// the temporary is removed.
OUTCOME PutInPlace(OUTPUTGROUP* group, zezazu::REPLACEMENT* replacement, const char* output,
                   std::uint64_t bytes);

// Prints "zezazu: PATH: a temporary that could not be removed" when the
// replacement's last failure left its temporary behind.
void ReportLeftoverTemporary(const zezazu::REPLACEMENT* replacement);

// Prints the same line for the temporary that the filter's writer (or any
// replacement of this thread) last left behind, if there is one, and
// forgets it.
void ReportThreadLeftoverTemporary();

// Removes, from each folder the jobs write into, the temporaries that a
// process of this machine left there and that no longer runs.
void RemoveStaleTemporaries(const std::vector<JOB>& jobs);

// Whether a signal has asked the batch to stop starting files.
bool StopRequested();

// Converts the jobs, `threads` at a time.  Shows the progress line on a
// terminal unless `quiet`.  Returns the exit status: 0, 1 when a file
// failed (or `earlierFailures` were found before), or 128 + the signal's
// number after a stop, once every temporary is removed, with
// "zezazu: interrupted: N of M files converted, F failed, K not converted"
// printed (K: the files abandoned or never started).
int RunBatch(const std::vector<JOB>& jobs, CONVERSION convert, unsigned threads, bool quiet,
             unsigned earlierFailures);

// The processors the tool may run on.
unsigned ProcessorCount();

}  // namespace zztool
