// Threads parked in a function with a distinctive name, for the dump to find.

#ifndef WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_PARKEDTHREADS_H
#define WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_PARKEDTHREADS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindletest {

class ParkedThreads {
  public:
    // Starts `count` threads named "<prefix><i>"; returns once all are parked.
    ParkedThreads(size_t count, const std::string& prefix);
    ~ParkedThreads();  // releases and joins them
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    const std::vector<pid_t>& Tids() const { return mTids; }
    const std::string& NameOf(size_t i) const { return mNames[i]; }

    // What each thread runs once it is named; public so that it keeps its
    // external name in the dynamic symbol table.
    void Park(size_t index);

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReleased = false;
    size_t mParked = 0;
    std::vector<pid_t> mTids;
    std::vector<std::string> mNames;
    std::vector<std::thread> mThreads;
};

}  // namespace brindletest

// The function the parked threads sit in; the dump must show its name.
void parkedInSlowStage(brindletest::ParkedThreads& threads, size_t index);

#endif  // WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_PARKEDTHREADS_H
