/*
 * Starts threads that block on one condition variable until the destructor sets a flag. The
 * constructor waits on the same variable until the last has counted itself in, so callers find
 * every tid filled in.
 */
#include "ParkedThreads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((noinline)) void parkedInSlowStage(brindletest::ParkedThreads& threads,
                                                 size_t index) {
    threads.Park(index);
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

namespace brindletest {

ParkedThreads::ParkedThreads(size_t count, const std::string& prefix)
    : mTids(count), mNames(count) {
    for (size_t i = 0; i < count; ++i) {
        // Linux takes thread names of at most 15 characters, so prefix and index must fit
        // together: "a-long-name-" leaves room for three digits.
        mNames[i] = prefix + std::to_string(i);
        mThreads.emplace_back([this, i] {
            pthread_setname_np(pthread_self(), mNames[i].c_str());
            parkedInSlowStage(*this, i);
        });
    }
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mParked == count; });
}

ParkedThreads::~ParkedThreads() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set under the mutex, or a thread between testing the flag and blocking could miss the
        // wake-up.
        mReleased = true;
    }
    mChanged.notify_all();
    for (std::thread& t : mThreads)
        t.join();
}

void ParkedThreads::Park(size_t index) {
    std::unique_lock<std::mutex> lock(mMutex);
    mTids[index] = static_cast<pid_t>(syscall(SYS_gettid));
    ++mParked;
    // The constructor shares this variable with the threads already parked, so notify_one could
    // wake one of those instead and leave it waiting.
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return mReleased; });
}

}  // namespace brindletest
