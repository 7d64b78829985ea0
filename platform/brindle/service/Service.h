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

// Clang's thread-safety attributes for the service's lock, which -Wthread-safety
// checks. The stand-in keeps its own rather than include the library's
// <WatchDogCdrThreadAnnotations.h>: it stands for the vendor's service, which
// builds on its own headers and knows nothing of the library that uses it.
#if defined(__clang__)
#define BRINDLE_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define BRINDLE_THREAD_ANNOTATION_(x)
#endif
#define BRINDLE_GUARDED_BY(x) BRINDLE_THREAD_ANNOTATION_(guarded_by(x))
#define BRINDLE_REQUIRES(...) BRINDLE_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define BRINDLE_ACQUIRE(...) BRINDLE_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define BRINDLE_RELEASE(...) BRINDLE_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define BRINDLE_NO_THREAD_SAFETY_ANALYSIS BRINDLE_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace brindle {

typedef std::mutex BRINDLE_THREAD_ANNOTATION_(capability("mutex")) ServiceMutex;

// Holds the service lock for its scope; Unique() lends it to the condition
// variable's waits, which give it back held.
class BRINDLE_THREAD_ANNOTATION_(scoped_lockable) ServiceLock {
  public:
    explicit ServiceLock(ServiceMutex& mutex) BRINDLE_ACQUIRE(mutex) : mLock(mutex) {}
    ~ServiceLock() BRINDLE_RELEASE() {}
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

    void Unlock() BRINDLE_RELEASE() { mLock.unlock(); }
    void Lock() BRINDLE_ACQUIRE() { mLock.lock(); }
    std::unique_lock<std::mutex>& Unique() { return mLock; }

  private:
    std::unique_lock<std::mutex> mLock;
};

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
    bool EnsureThread() BRINDLE_REQUIRES(mMutex);
    static void* ThreadMain(void* service);
    void Run();
    void WaitForNextExpiry(ServiceLock& lock) BRINDLE_REQUIRES(mMutex);
    // The oldest queued sample, out of the queue.
    SampleRequest TakeNextSample() BRINDLE_REQUIRES(mMutex);

    // Around fork(): the lock is taken in the parent before and released in
    // both after; the analysis cannot follow a lock across fork().
    static void PrepareFork() BRINDLE_NO_THREAD_SAFETY_ANALYSIS;
    static void ParentAfterFork() BRINDLE_NO_THREAD_SAFETY_ANALYSIS;
    static void ChildAfterFork() BRINDLE_NO_THREAD_SAFETY_ANALYSIS;

    ServiceMutex mMutex;
    MonotonicCondition mChanged;
    TimerTable mTable BRINDLE_GUARDED_BY(mMutex);
    bool mThreadRunning BRINDLE_GUARDED_BY(mMutex) = false;
    std::deque<SampleRequest> mSamples BRINDLE_GUARDED_BY(mMutex);
    // Whether the refusals of the queue's present fullness have been reported.
    bool mFullnessReported BRINDLE_GUARDED_BY(mMutex) = false;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SERVICE_H
