#include "monitor/IgnoredHangs.h"

#include <WatchDogCdr.h>
#include <utils/Timers.h>

#include <atomic>
#include <memory>

#include "monitor/MonitorLock.h"

namespace cdr {

void RestartOpenStagesOfThread(int32_t tid) {
    const std::shared_ptr<WatchDogCdr> monitor = std::atomic_load(&WatchDogCdr::m_WatchDogCdr);
    if (!monitor)
        return;
    MonitorLock lock(*monitor, false);
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    for (const auto& [name, threadId] : monitor->m_tidMap) {
        if (threadId != tid)
            continue;
        const auto open = monitor->m_watchdogMonitorMap.find(name);
        if (open != monitor->m_watchdogMonitorMap.end())
            open->second = now;
    }
}

}  // namespace cdr
