// The watchdog service: one thread that waits for the earliest armed timer and
// delivers expiries one after another, in expiry order.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H

#include <mutex>

#include "MonotonicCondition.h"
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

  private:
    Service();
    // REQUIRES: mMutex held.
    bool EnsureThread();
    static void* ThreadMain(void* service);
    void Run();
    void WaitForNextExpiry(std::unique_lock<std::mutex>& lock);

    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();

    std::mutex mMutex;
    MonotonicCondition mChanged;
    TimerTable mTable;            // guarded by mMutex
    bool mThreadRunning = false;  // guarded by mMutex
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
