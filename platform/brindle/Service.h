// The watchdog service: one thread that waits for the earliest armed timer and
// delivers expiries one after another, in expiry order, and takes the queued
// one-thread samples in between, in the order they were asked for.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H

#include <brindle.h>
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <mutex>

#include "MonotonicCondition.h"
#include "ThreadSample.h"
#include "TimerTable.h"

namespace brindle {

class Service {
  public:
    // The one service. It is never destroyed: its thread runs until the
    // process ends, so static destruction at exit must not take its state
    // away.
    static Service& Instance();

    // Starts the thread unless it runs; false when it could not be started.
    bool Init();
    int Start(const char* name, int timeout, void (*callback)(void*), void* arg, int flag);
    int End(int id);
    int QueueSample(pid_t tid, const char* label);

    // Samples waiting for the service thread at most; more are refused.
    static constexpr size_t kMaxQueuedSamples = BRINDLE_MAX_QUEUED_SAMPLES;

  private:
    Service();
    // REQUIRES: mMutex held.
    bool EnsureThread();
    static void* ThreadMain(void* service);
    void Run();
    void WaitForNextExpiry(std::unique_lock<std::mutex>& lock);
    // REQUIRES: mMutex held; releases it while the sample is taken.
    void TakeNextSample(std::unique_lock<std::mutex>& lock);

    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();

    std::mutex mMutex;
    MonotonicCondition mChanged;
    TimerTable mTable;                   // guarded by mMutex
    bool mThreadRunning = false;         // guarded by mMutex
    std::deque<SampleRequest> mSamples;  // guarded by mMutex
    // Whether the refusals of the queue's present fullness have been
    // reported; guarded by mMutex.
    bool mFullnessReported = false;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
