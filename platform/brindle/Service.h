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
    // Starts the service on first use. The service is never destroyed: its
    // thread runs until the process ends, so static destruction at exit must
    // not take its state away.
    static Service& Instance();

    int Start(const char* name, int timeout, void (*callback)(void*), void* arg, int flag);
    int End(int id);

  private:
    Service();
    void Run();
    void WaitForNextExpiry(std::unique_lock<std::mutex>& lock);

    std::mutex mMutex;
    MonotonicCondition mChanged;
    TimerTable mTable;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
