#include "monitor/IgnoredHangs.h"

#include <WatchDogCdr.h>
#include <utils/Timers.h>

#include <atomic>
#include <memory>

#include "monitor/FastStageThreads.h"
#include "monitor/MonitorLock.h"

namespace cdr {

void RestartOwnOpenStages(int32_t tid) {
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    RestartOwnFastFrames(now);
    const std::shared_ptr<WatchDogCdr> monitor = std::atomic_load(&WatchDogCdr::m_WatchDogCdr);
    if (!monitor)
        return;
    MonitorLock lock(*monitor, false);
    for (const auto& [name, threadId] : monitor->m_tidMap) {
        if (threadId != tid)
            continue;
        const auto open = monitor->m_watchdogMonitorMap.find(name);
        if (open != monitor->m_watchdogMonitorMap.end())
            open->second = now;
    }
}

}  // namespace cdr
