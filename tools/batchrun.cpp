// The batch runner.

#include "batchrun.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// A group is put in place once it holds this many files or bytes, or its
// first file has waited this long.
constexpr std::size_t kGroupFiles = 64;
constexpr std::uint64_t kGroupBytes = 16 << 20;
constexpr long long kGroupWaitMs = 200;

bool GroupIsDue(const OUTPUTGROUP& group) {
    return group.replacements.size() >= kGroupFiles || group.bytes >= kGroupBytes ||
           Milliseconds() - group.startedAt >= kGroupWaitMs;
}

// Renames the group's files over their targets (or, after a stop, removes
// their temporaries) and empties it.
void SettleGroup(OUTPUTGROUP* group) {
    const bool keep = !StopRequested();
    for (std::size_t i = 0; i < group->replacements.size(); ++i) {
        errno = 0;
        if (zezazu::EndReplacement(&group->replacements[i], keep)) {
            group->counts->converted.fetch_add(1);
        } else {
            if (keep) ReportFailure(group->outputs[i], Failure(CODE_WRITE, errno));
            group->counts->failed.fetch_add(1);
        }
    }
    group->counts->pending.fetch_sub(group->replacements.size());
    group->replacements.clear();
    group->outputs.clear();
    group->bytes = 0;
}

struct RUN {
    const std::vector<JOB>* jobs;
    CONVERSION convert;
    std::atomic<std::size_t> next{0};
    BATCHCOUNTS counts;
};

void Work(RUN* run) {
    OUTPUTGROUP group;
    group.bytes = 0;
    group.startedAt = 0;
    group.counts = &run->counts;
    for (std::size_t i; !StopRequested() && (i = run->next.fetch_add(1)) < run->jobs->size();) {
        OUTCOME outcome;
        try {
            outcome = run->convert((*run->jobs)[i], &group);
        } catch (const std::bad_alloc&) {
            // An allocation of the tool's own.
            ReportFailure((*run->jobs)[i].input.c_str(), Failure(CODE_MEMORY));
            outcome = OUTCOME_FAILED;
        }
        if (outcome == OUTCOME_CONVERTED) run->counts.converted.fetch_add(1);
        if (outcome == OUTCOME_FAILED) run->counts.failed.fetch_add(1);
        if (!group.replacements.empty() && GroupIsDue(group)) SettleGroup(&group);
    }
    SettleGroup(&group);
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
    if (!group) {
        errno = 0;
        if (zezazu::EndReplacement(replacement, !StopRequested())) return OUTCOME_CONVERTED;
        if (!StopRequested()) ReportFailure(output, Failure(CODE_WRITE, errno));
        return OUTCOME_FAILED;
    }
    if (group->replacements.empty()) group->startedAt = Milliseconds();
    group->replacements.push_back(*replacement);
    group->outputs.push_back(output);
    group->bytes += bytes;
    group->counts->pending.fetch_add(1);
    return OUTCOME_PENDING;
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
    if (progress.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            over = true;
        }
        finished.notify_one();
        progress.join();
    }
    if (const int signal = stopSignal.load()) {
        ReportLine("interrupted: " + std::to_string(run.counts.converted.load()) + " of " +
                   std::to_string(jobs.size()) + " files converted");
        return 128 + signal;
    }
    return run.counts.failed.load() || earlierFailures ? EXIT_FAILED : EXIT_OK;
}

}  // namespace zztool
