// Scoped lock of a pthread mutex, so that an exception thrown while the
// monitor's mutex is held (an allocation failure in a container) releases it
// instead of leaving every later watch point blocked.

#ifndef WATCHDOGCDR_MONITOR_PTHREADMUTEXLOCK_H
#define WATCHDOGCDR_MONITOR_PTHREADMUTEXLOCK_H

#include <pthread.h>

namespace cdr {

class PthreadMutexLock {
  public:
    explicit PthreadMutexLock(pthread_mutex_t* mutex) : mutex_(mutex) {
        pthread_mutex_lock(mutex_);
    }
    ~PthreadMutexLock() { pthread_mutex_unlock(mutex_); }
    PthreadMutexLock(const PthreadMutexLock&) = delete;
    PthreadMutexLock& operator=(const PthreadMutexLock&) = delete;

  private:
    pthread_mutex_t* mutex_;
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_PTHREADMUTEXLOCK_H
