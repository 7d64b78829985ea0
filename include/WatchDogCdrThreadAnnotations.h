// Clang's thread-safety attributes, behind macros that other compilers see
// as nothing, and the scoped locks that the annotated locks are taken with.
//
//   WDC_GUARDED_BY(mu)    the member is read and written only with mu held
//   WDC_PT_GUARDED_BY(mu) what the member points to is, the pointer is not
//   WDC_REQUIRES(mu)      the caller holds mu
//   WDC_EXCLUDES(mu)      the caller does not hold mu (the function takes it)
//   WDC_NO_THREAD_SAFETY_ANALYSIS   the function is not checked; say why
//
// Built with clang and -Wthread-safety, the compiler checks these contracts
// at every call. The library's locks are a pthread mutex and std::mutex,
// which carry no attributes of their own, so each is declared through a
// typedef that names it a capability (the same type to everything else).

#ifndef WATCHDOGCDR_THREADANNOTATIONS_H
#define WATCHDOGCDR_THREADANNOTATIONS_H

#include <pthread.h>

#include <mutex>

#if defined(__clang__)
#define WDC_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define WDC_THREAD_ANNOTATION_(x)
#endif

#define WDC_CAPABILITY(x) WDC_THREAD_ANNOTATION_(capability(x))
#define WDC_SCOPED_CAPABILITY WDC_THREAD_ANNOTATION_(scoped_lockable)
#define WDC_GUARDED_BY(x) WDC_THREAD_ANNOTATION_(guarded_by(x))
#define WDC_PT_GUARDED_BY(x) WDC_THREAD_ANNOTATION_(pt_guarded_by(x))
#define WDC_REQUIRES(...) WDC_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define WDC_ACQUIRE(...) WDC_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define WDC_RELEASE(...) WDC_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define WDC_EXCLUDES(...) WDC_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define WDC_NO_THREAD_SAFETY_ANALYSIS WDC_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace watchdogcdr {

typedef pthread_mutex_t WDC_CAPABILITY("mutex") PthreadMutex;
typedef std::mutex WDC_CAPABILITY("mutex") Mutex;

// Holds a PthreadMutex for its scope, so that an exception thrown with the
// lock held (an allocation failure in a container) releases it instead of
// leaving every later caller blocked.
class WDC_SCOPED_CAPABILITY PthreadMutexLock {
  public:
    explicit PthreadMutexLock(PthreadMutex& mutex) WDC_ACQUIRE(mutex) : mMutex(&mutex) {
        pthread_mutex_lock(mMutex);
    }
    ~PthreadMutexLock() WDC_RELEASE() { pthread_mutex_unlock(mMutex); }
    PthreadMutexLock(const PthreadMutexLock&) = delete;
    PthreadMutexLock& operator=(const PthreadMutexLock&) = delete;

  private:
    pthread_mutex_t* mMutex;
};

// Holds a Mutex for its scope; Unique() lends the lock to a condition
// variable's wait, which gives it back held.
class WDC_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) WDC_ACQUIRE(mutex) : mLock(mutex) {}
    ~MutexLock() WDC_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() WDC_RELEASE() { mLock.unlock(); }
    void Lock() WDC_ACQUIRE() { mLock.lock(); }
    std::unique_lock<std::mutex>& Unique() { return mLock; }

  private:
    std::unique_lock<std::mutex> mLock;
};

}  // namespace watchdogcdr

#endif  // WATCHDOGCDR_THREADANNOTATIONS_H
