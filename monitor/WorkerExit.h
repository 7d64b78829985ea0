// How the worker's leaving is told apart from the monitor's own state. The
// record is shared by the monitor and its worker, so it outlives the monitor
// for as long as the worker runs:
//
//   - a monitor destroyed on another thread waits on it until the worker has
//     left ThreadLoop;
//   - a monitor destroyed on the worker itself (a host's logger, called by
//     the worker with m_mutex released, dropped the last reference) marks it
//     gone; the worker asks it after everything it carries out, and leaves
//     without touching the monitor again.

#ifndef WATCHDOGCDR_MONITOR_WORKEREXIT_H
#define WATCHDOGCDR_MONITOR_WORKEREXIT_H

#include <WatchDogCdr.h>
#include <WatchDogCdrThreadAnnotations.h>

#include <condition_variable>
#include <thread>

namespace cdr {

struct WatchDogCdr::WorkerExit {
    bool MonitorGone() {
        watchdogcdr::MutexLock lock(mutex);
        return monitorGone;
    }

    watchdogcdr::Mutex mutex;
    std::condition_variable left;
    bool hasLeft WDC_GUARDED_BY(mutex) = false;
    bool monitorGone WDC_GUARDED_BY(mutex) = false;
    std::thread::id worker WDC_GUARDED_BY(mutex);
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_WORKEREXIT_H
