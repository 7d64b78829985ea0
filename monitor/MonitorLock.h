// Holds a monitor's m_mutex for a scope. Its release carries out what the
// holder decided to write or start (see monitor/DeferredOutput.h) once the
// lock is free; on the worker, what is carried out may end the monitor, so
// the worker touches the monitor after a release only once it has checked
// that the monitor is still there.

#ifndef WATCHDOGCDR_MONITOR_MONITORLOCK_H
#define WATCHDOGCDR_MONITOR_MONITORLOCK_H

#include <WatchDogCdr.h>
#include <WatchDogCdrThreadAnnotations.h>

namespace cdr {

class WDC_SCOPED_CAPABILITY MonitorLock {
  public:
    MonitorLock(WatchDogCdr& monitor, bool debugLines) WDC_ACQUIRE(monitor.m_mutex)
        : mMonitor(monitor) {
        monitor.LockMonitor(debugLines);
    }
    ~MonitorLock() WDC_RELEASE() { mMonitor.UnlockMonitor(); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

  private:
    WatchDogCdr& mMonitor;
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_MONITORLOCK_H
