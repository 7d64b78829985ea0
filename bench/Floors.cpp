/*
 * Does the bare work of timing a stage, for benchmarks to set beside the library's cost. A
 * DesignFloor mark completes the name, takes the lock, reads the clock and opens or closes the
 * stage in the maps, which the scan walks under that same lock. The lock-free marks need no lock
 * because each thread index has a slot of its own. The workloads repeat marks or clock reads for
 * as many pairs as asked.
 */
#include "Floors.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "BenchSupport.h"

namespace bench {
namespace {

// Nothing checks the index given to a lock-free mark, so it must stay below this.
constexpr int kMaxThreads = 64;

// The monitor reads the id once per thread too.
int32_t CachedThreadId() {
    thread_local const int32_t threadId = static_cast<int32_t>(gettid());
    return threadId;
}

// The alignment pads a slot to 64 bytes, so that threads do not contend for one 64-byte cache
// line.
struct alignas(64) StageSlot {
    std::atomic<int64_t> stamp{0};
};

StageSlot g_slots[kMaxThreads];

const std::shared_ptr<int> g_shared = std::make_shared<int>(0);

}  // namespace

// Out of line like the library's call, so that the caller's copy of the name
// into the parameter is made at every mark.
__attribute__((noinline)) void DesignFloor::SetWatchDogPoint(std::string name,
                                                             cdr::WATCHDOG_FLAG pointType,
                                                             int32_t timeoutInMs, bool appendTid) {
    const int32_t threadId = CachedThreadId();
    if (appendTid)
        name += "-" + std::to_string(threadId);
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t now = NowNs();
    if (pointType == cdr::WATCHDOG_BEGIN)
        Begin(name, now, timeoutInMs, threadId);
    else
        End(name, now);
}

void DesignFloor::Begin(const std::string& name, int64_t now, int32_t timeoutInMs,
                        int32_t threadId) {
    mTimeouts[name] = timeoutInMs;
    // A second begin of an open stage keeps the first stamp, though its time-out and thread id are
    // replaced.
    mOpenStages.try_emplace(name, now);
    mThreadIds[name] = threadId;
}

void DesignFloor::End(const std::string& name, int64_t now) {
    const auto open = mOpenStages.find(name);
    if (open == mOpenStages.end())
        return;
    // The division drops part milliseconds: 1999999 ns gives 1, which reaches a time-out of 1 but
    // not of 2.
    const int64_t costMs = (now - open->second) / 1000000;
    benchmark::DoNotOptimize(costMs >= mTimeouts.try_emplace(name, 0).first->second);
    mOpenStages.erase(open);
    mThreadIds.erase(name);
}

bool DesignFloor::CheckTimeOutLoop() {
    const int64_t now = NowNs();
    bool breached = false;
    // There is no early exit: after a breach the remaining stages are still looked up and
    // compared.
    for (const auto& [name, begin] : mOpenStages)
        breached |= (now - begin) / 1000000 >= mTimeouts.try_emplace(name, 0).first->second;
    return breached;
}

void LockFreeMark(int threadIndex) {
    g_slots[threadIndex].stamp.store(NowNs(), std::memory_order_release);
}

void ClockRead() {
    benchmark::DoNotOptimize(NowNs());
}

Workload LockFreePairs(int threadIndex) {
    return {"ns_lockfree", [threadIndex](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i) {
                    LockFreeMark(threadIndex);
                    LockFreeMark(threadIndex);
                }
            }};
}

Workload ClockPairs() {
    return {"ns_clock", [](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i) {
                    ClockRead();
                    ClockRead();
                }
            }};
}

void CopySharedPointer() {
    std::shared_ptr<int> copy = g_shared;
    benchmark::DoNotOptimize(copy);
}

}  // namespace bench
