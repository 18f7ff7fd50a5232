// SPDX-License-Identifier: Zlib
// The batch runner.

#include "batchrun.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "messages.h"

namespace zztool {

namespace {

// The signal that asked for a stop, 0 before one.  The handler only
// stores it: an operation on a lock-free atomic is safe in a signal
// handler, and the workers read it between files.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is written by a signal handler");

extern "C" void AskToStop(int signal) {
    if (stopSignal.load(std::memory_order_relaxed)) {
        // A second signal: no more waiting for the files in flight.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    stopSignal.store(signal, std::memory_order_relaxed);
}

void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    // A read or write in flight goes on: the file is finished or abandoned
    // whole, not cut by EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

long long Milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {

void ReportLeftover(const char* name) { ReportLine(std::string(name) + ": a temporary that could not be removed"); }

}  // namespace

void ReportLeftoverTemporary(const zezazu::REPLACEMENT* replacement) {
    char name[4096];
    if (zezazu::LeftoverTemporary(replacement, name, sizeof name)) ReportLeftover(name);
}

void ReportThreadLeftoverTemporary() {
    char name[4096];
    if (zezazu::TakeLeftoverTemporary(name, sizeof name)) ReportLeftover(name);
}

namespace {

// A group is committed once it holds this many files or bytes, or its
// first file has waited this long (docs/performance.md, "Batch conversion",
// has the measurements behind the figures).  Each file waiting holds two
// descriptors, so the files waiting are also kept within the process's
// limit of descriptors (SetWaitingLimit).
#ifndef ZEZAZU_TOOL_GROUP_FILES
#define ZEZAZU_TOOL_GROUP_FILES 512
#endif
#ifndef ZEZAZU_TOOL_GROUP_MS
#define ZEZAZU_TOOL_GROUP_MS 200
#endif
constexpr std::size_t kGroupFiles = ZEZAZU_TOOL_GROUP_FILES;
constexpr std::uint64_t kGroupBytes = 64 << 20;
constexpr long long kGroupWaitMs = ZEZAZU_TOOL_GROUP_MS;

// The files that may wait to be committed, those of the group being
// committed included: a worker that would pass it waits.
std::size_t waitingLimit = 4 * kGroupFiles;

void SetWaitingLimit(unsigned threads) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Room for the standard streams and the files each worker opens itself,
    // then two descriptors per waiting file.
    const rlim_t reserve = 16 + 4 * rlim_t(threads);
    const rlim_t room = limit.rlim_cur > reserve ? (limit.rlim_cur - reserve) / 2 : 1;
    waitingLimit = room < 4 * kGroupFiles ? std::size_t(room) : 4 * kGroupFiles;
    if (waitingLimit < 1) waitingLimit = 1;
}

// Grows the process's table of descriptors to hold `count` at once while
// the process has one thread.  The kernel grows the table by doubling, and
// in a process of several threads each growth waits for an RCU grace
// period (milliseconds) with every thread that opens a file held up
// behind it: a batch over earlier outputs, whose waiting files hold two
// descriptors each, met half a dozen of those waits.  The table never
// shrinks, so growing it once up front costs one allocation.
void ReserveDescriptors(std::size_t count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    if (count >= limit.rlim_cur) count = std::size_t(limit.rlim_cur) - 1;
    const int any = open("/", O_PATH | O_CLOEXEC);
    if (any < 0) return;
    const int highest = fcntl(any, F_DUPFD_CLOEXEC, int(count));
    if (highest >= 0) close(highest);
    close(any);
}

// The threads a group's renames are shared out among (the committer's own
// included), and the fewest members each takes.  A rename over an earlier
// file frees that file's blocks before it returns, and on a file system
// that discards freed blocks waits for the device too: in a large group that
// is most of the commit, and it need not wait for the next member.
unsigned renamers = 1;
constexpr std::size_t kRenamesPerThread = 32;

void RenameAll(zezazu::REPLACEMENT* const* members, std::size_t count, bool* results) {
    std::atomic<std::size_t> next{0};
    auto rename = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) zezazu::RenameMember(members, i, results);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(renamers, count / kRenamesPerThread);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(rename);
        } catch (const std::system_error&) {
            break;  // the threads there are do the renames
        }
    }
    rename();
    for (std::thread& helper : helpers) helper.join();
}

// Commits `count` finished replacements: renamed over their targets, those
// that replace an earlier file flushed first, all together.  After a stop
// they are abandoned instead, their temporaries removed (not converted,
// not failed).  Each failure is reported with its own reason.
void Commit(zezazu::REPLACEMENT* replacements, const char* const* outputs, std::size_t count,
            BATCHCOUNTS* counts) {
    if (StopRequested()) {
        for (std::size_t i = 0; i < count; ++i) {
            zezazu::EndReplacement(&replacements[i], false);
            ReportLeftoverTemporary(&replacements[i]);
        }
        return;
    }
    std::vector<zezazu::REPLACEMENT*> pointers(count);
    std::unique_ptr<bool[]> results(new bool[count]);
    for (std::size_t i = 0; i < count; ++i) pointers[i] = &replacements[i];
    // CommitReplacements, with its renames on several threads.
    zezazu::StartCommit(pointers.data(), count, results.get());
    RenameAll(pointers.data(), count, results.get());
    zezazu::EndCommit(pointers.data(), count, results.get());
    for (std::size_t i = 0; i < count; ++i) {
        if (results[i]) {
            counts->converted.fetch_add(1);
            continue;
        }
        ReportLeftoverTemporary(&replacements[i]);
        ReportFailure(outputs[i], Failure(ZEZAZU_ERR_WRITE, replacements[i].error));
        counts->failed.fetch_add(1);
    }
}

bool GroupIsDue(const OUTPUTGROUP& group) {
    return group.closed || group.replacements.size() >= kGroupFiles || group.bytes >= kGroupBytes ||
           group.replacements.size() + group.committing >= waitingLimit ||
           Milliseconds() - group.startedAt >= kGroupWaitMs;
}

// The committer thread: takes the group once it is due, and commits it
// while the workers go on converting into the next.
void CommitGroups(OUTPUTGROUP* group) {
    std::unique_lock<std::mutex> hold(group->lock);
    for (;;) {
        while (group->replacements.empty() ? !group->closed : !GroupIsDue(*group)) {
            if (group->replacements.empty())
                group->changed.wait(hold);
            else
                group->changed.wait_for(hold, std::chrono::milliseconds(
                                                  group->startedAt + kGroupWaitMs - Milliseconds()));
        }
        if (group->replacements.empty()) return;  // closed
        std::vector<zezazu::REPLACEMENT> taken;
        std::vector<const char*> outputs;
        taken.swap(group->replacements);
        outputs.swap(group->outputs);
        group->bytes = 0;
        group->committing += taken.size();
        hold.unlock();
        Commit(taken.data(), outputs.data(), taken.size(), group->counts);
        group->counts->pending.fetch_sub(taken.size());
        hold.lock();
        group->committing -= taken.size();
        group->changed.notify_all();  // room for a worker that waits
    }
}

struct RUN {
    const std::vector<JOB>* jobs;
    CONVERSION convert;
    OUTPUTGROUP* group;  // null: each file committed at once
    std::atomic<std::size_t> next{0};
    BATCHCOUNTS counts;
};

void Work(RUN* run) {
    for (std::size_t i; !StopRequested() && (i = run->next.fetch_add(1)) < run->jobs->size();) {
        OUTCOME outcome;
        try {
            outcome = run->convert((*run->jobs)[i], run->group);
        } catch (const std::bad_alloc&) {
            // An allocation of the tool's own.
            ReportFailure((*run->jobs)[i].input.c_str(), Failure(ZEZAZU_ERR_MEMORY));
            outcome = OUTCOME_FAILED;
        }
        if (outcome == OUTCOME_CONVERTED) run->counts.converted.fetch_add(1);
        if (outcome == OUTCOME_FAILED) run->counts.failed.fetch_add(1);
    }
}

// Files done of the total, failures and rate, on one line rewritten in
// place; shown once the batch has run for a second.
void ShowProgress(RUN* run, std::mutex* lock, std::condition_variable* finished, bool* over) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> wait(*lock);
    if (finished->wait_for(wait, std::chrono::seconds(1), [&] { return *over; })) return;
    for (;;) {
        const bool last = finished->wait_for(wait, std::chrono::milliseconds(250), [&] { return *over; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t failed = run->counts.failed.load();
        const std::size_t done = run->counts.converted.load() + failed + run->counts.pending.load();
        char line[160];
        std::snprintf(line, sizeof line, "zezazu: %zu/%zu files, %zu failed, %.0f files/s", done,
                      run->jobs->size(), failed, done / seconds);
        ShowProgressLine(line, last);
        if (last) return;
    }
}

}  // namespace

bool StopRequested() { return stopSignal.load(std::memory_order_relaxed) != 0; }

OUTCOME PutInPlace(OUTPUTGROUP* group, zezazu::REPLACEMENT* replacement, const char* output,
                   std::uint64_t bytes) {
    if (!zezazu::FinishReplacement(replacement)) {
        ReportLeftoverTemporary(replacement);
        ReportFailure(output, Failure(ZEZAZU_ERR_WRITE, replacement->error));
        return OUTCOME_FAILED;
    }
    // A new name waits for no flush: it is renamed at once.  A file that
    // replaces an earlier one waits for its group's flush.
    if (!group || !replacement->replacing) {
        BATCHCOUNTS counts;
        Commit(replacement, &output, 1, &counts);
        return counts.converted.load() ? OUTCOME_CONVERTED
               : counts.failed.load()  ? OUTCOME_FAILED
                                       : OUTCOME_ABANDONED;
    }
    std::unique_lock<std::mutex> hold(group->lock);
    while (group->replacements.size() + group->committing >= waitingLimit && !group->replacements.empty())
        group->changed.wait(hold);
    if (group->replacements.empty()) group->startedAt = Milliseconds();
    group->replacements.push_back(*replacement);
    group->outputs.push_back(output);
    group->bytes += bytes;
    group->counts->pending.fetch_add(1);
    // The committer learns of the first file (its wait begins) and of a
    // full group.
    if (group->replacements.size() == 1 || !(group->replacements.size() < kGroupFiles && group->bytes < kGroupBytes))
        group->changed.notify_all();
    return OUTCOME_PENDING;
}

void RemoveStaleTemporaries(const std::vector<JOB>& jobs) {
    std::string last;
    std::set<std::string> done;
    for (const JOB& job : jobs) {
        const std::size_t slash = job.output.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : job.output.substr(0, slash + 1);
        if (folder == last || !done.insert(folder).second) continue;
        last = folder;
        zezazu::RemoveStaleTemporaries(folder.c_str());
    }
}

unsigned ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 1;
}

int RunBatch(const std::vector<JOB>& jobs, CONVERSION convert, unsigned threads, bool quiet,
             unsigned earlierFailures) {
    CatchStopSignals();
    RUN run;
    run.jobs = &jobs;
    run.convert = convert;
    if (threads > jobs.size()) threads = unsigned(jobs.size());
    SetWaitingLimit(threads ? threads : 1);
    renamers = threads ? threads : 1;
    // Only a batch that keeps files waiting needs the room.
    if (jobs.size() > 1) ReserveDescriptors(std::min(jobs.size(), waitingLimit) * 2 + 16 + 4 * std::size_t(threads));
    OUTPUTGROUP group;
    group.bytes = 0;
    group.startedAt = 0;
    group.committing = 0;
    group.closed = false;
    group.counts = &run.counts;
    // As many committers as workers: a commit's renames over earlier files
    // take as long as a conversion, and run side by side.
    std::vector<std::thread> committers;
    for (unsigned t = 0; t < (threads ? threads : 1); ++t) {
        try {
            committers.emplace_back(CommitGroups, &group);
        } catch (const std::system_error&) {
            break;
        }
    }
    run.group = committers.empty() ? nullptr : &group;  // without one, each file is committed at once
    std::mutex lock;
    std::condition_variable finished;
    bool over = false;
    std::thread progress;
    if (!quiet && isatty(STDERR_FILENO)) {
        try {
            progress = std::thread(ShowProgress, &run, &lock, &finished, &over);
        } catch (const std::system_error&) {
            // No progress line then.
        }
    }
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(Work, &run);
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    Work(&run);
    for (std::thread& worker : workers) worker.join();
    {
        std::lock_guard<std::mutex> hold(group.lock);
        group.closed = true;
    }
    group.changed.notify_all();
    for (std::thread& committer : committers) committer.join();
    if (progress.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            over = true;
        }
        finished.notify_one();
        progress.join();
    }
    if (const int signal = stopSignal.load()) {
        // Files abandoned (never started, or not yet renamed when the stop
        // came) are not converted, but they have not failed either.
        const std::size_t converted = run.counts.converted.load(), failed = run.counts.failed.load();
        ReportLine("interrupted: " + std::to_string(converted) + " of " + std::to_string(jobs.size()) +
                   " files converted, " + std::to_string(failed) + " failed, " +
                   std::to_string(jobs.size() - converted - failed) + " not converted");
        return 128 + signal;
    }
    return run.counts.failed.load() || earlierFailures ? EXIT_FAILED : EXIT_OK;
}

}  // namespace zztool
