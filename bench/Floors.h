// The floors that the library's costs are divided by. They run as workloads
// of the same repetition as the measurement (PairedRounds.h), not as
// benchmarks of their own.

#ifndef WATCHDOGCDR_BENCH_FLOORS_H
#define WATCHDOGCDR_BENCH_FLOORS_H

#include <WatchDogCdr.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "PairedRounds.h"

namespace bench {

// What the monitor's design cannot avoid at a watch point, and nothing more:
// the name taken by value (and, with appendTid, its "-<tid>" suffix built at
// every mark), one lock and one clock read per mark, and the three maps keyed
// by the full name. A begin mark stores the time-out (entries of that map are
// never erased), enters the stage if it is not open and stores the thread id;
// an end mark finds the stage, looks its time-out up and compares, and drops
// the stage and its thread id. No logging, no level-1 table, no dispatch.
//
// The member functions carry the monitor's names so that the benchmarks drive
// either through the same template.
class DesignFloor {
  public:
    void SetWatchDogPoint(std::string name, cdr::WATCHDOG_FLAG pointType, int32_t timeoutInMs,
                          bool appendTid);
    // The time-out scan: every open stage's cost compared with its time-out.
    // The caller holds Mutex().
    bool CheckTimeOutLoop();
    std::mutex& Mutex() { return mMutex; }

  private:
    void Begin(const std::string& name, int64_t now, int32_t timeoutInMs, int32_t threadId);
    void End(const std::string& name, int64_t now);

    std::mutex mMutex;
    std::map<std::string, int32_t> mTimeouts;
    std::map<std::string, int64_t> mOpenStages;
    std::map<std::string, int32_t> mThreadIds;
};

// One mark of a lock-free design: one clock read, stored with one atomic
// store into a slot of the calling thread's own.
void LockFreeMark(int threadIndex);

// One clock read, the monitor's clock.
void ClockRead();

// Pairs of lock-free marks into thread `threadIndex`'s slot, and pairs of
// clock reads, as workloads named ns_lockfree and ns_clock.
Workload LockFreePairs(int threadIndex);
Workload ClockPairs();

// Handing out shared ownership of one object: a reference count up and down.
void CopySharedPointer();

}  // namespace bench

#endif  // WATCHDOGCDR_BENCH_FLOORS_H
