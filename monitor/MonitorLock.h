// Holds a monitor's m_mutex for a scope. Its release carries out what the
// holder decided to write or start (see monitor/DeferredOutput.h) once the
// lock is free; on the worker, what is carried out may end the monitor, so
// the worker touches the monitor after a release only once it has checked
// that the monitor is still there.
//
// The taking and the release are inline, for the watch points' path: most
// releases have nothing to carry out. WatchDogCdr::LockMonitor and
// UnlockMonitor, for callers outside the library, do the same.

#ifndef WATCHDOGCDR_MONITOR_MONITORLOCK_H
#define WATCHDOGCDR_MONITOR_MONITORLOCK_H

#include <WatchDogCdr.h>
#include <WatchDogCdrThreadAnnotations.h>
#include <pthread.h>

#include "monitor/DeferredOutput.h"

namespace cdr {

class WDC_SCOPED_CAPABILITY MonitorLock {
  public:
    MonitorLock(WatchDogCdr& monitor, bool debugLines) WDC_ACQUIRE(monitor.m_mutex)
        : mMonitor(monitor) {
        Lock(monitor, debugLines);
    }
    ~MonitorLock() WDC_RELEASE() { Unlock(mMonitor); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    // pthread's calls carry no attributes of their own; these say what they do.
    static void Lock(WatchDogCdr& monitor, bool debugLines)
        WDC_ACQUIRE(monitor.m_mutex) WDC_NO_THREAD_SAFETY_ANALYSIS {
        pthread_mutex_lock(&monitor.m_mutex);
        monitor.m_output->SetDebugOn(debugLines);
    }
    static void Unlock(WatchDogCdr& monitor)
        WDC_RELEASE(monitor.m_mutex) WDC_NO_THREAD_SAFETY_ANALYSIS {
        if (monitor.m_output->Empty()) {
            pthread_mutex_unlock(&monitor.m_mutex);
            return;
        }
        DeferredOutput taken = monitor.m_output->Take();
        pthread_mutex_unlock(&monitor.m_mutex);
        // From here on, on the worker, the monitor may be gone (see monitor/WorkerExit.h).
        taken.CarryOut();
    }

  private:
    WatchDogCdr& mMonitor;
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_MONITORLOCK_H
