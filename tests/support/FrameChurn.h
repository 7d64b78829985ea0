// Threads that allocate and free buffers the size of a camera frame without
// pause, as a pipeline does: the load under which a dump must not wait on
// the host's allocator. Header-only, with nothing but the C++ library, so
// that a program that links no test support can include it.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_FRAMECHURN_H
#define WATCHDOGCDR_TESTS_SUPPORT_FRAMECHURN_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

namespace testsupport {

class FrameChurn {
  public:
    static constexpr size_t kFrameBytes = 4 << 20;

    explicit FrameChurn(int threads) {
        for (int i = 0; i < threads; ++i)
            mThreads.emplace_back([this] { Churn(); });
    }
    ~FrameChurn() {
        mStop.store(true, std::memory_order_relaxed);
        for (std::thread& thread : mThreads)
            thread.join();
    }
    FrameChurn(const FrameChurn&) = delete;
    FrameChurn& operator=(const FrameChurn&) = delete;

  private:
    void Churn() {
        while (!mStop.load(std::memory_order_relaxed)) {
            auto* buffer = static_cast<volatile char*>(std::malloc(kFrameBytes));
            buffer[0] = 1;  // the page the caller writes first, as a frame's producer does
            std::free(const_cast<char*>(buffer));
        }
    }

    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_FRAMECHURN_H
