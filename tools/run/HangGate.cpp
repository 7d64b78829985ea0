#include "HangGate.h"

#include <thread>

namespace wdctool {

void HangGate::Release() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
    }
    mReleased.notify_all();
}

__attribute__((noinline)) void ScenarioStepStuckInHang(HangGate& gate,
                                                       std::chrono::milliseconds limit) {
    gate.WaitForRelease(limit);
    // Work after the call keeps it from becoming a tail call, which would
    // take this function's frame off the stack while it waits.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void ScenarioStepSleeping(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
    asm volatile("" ::: "memory");
}

}  // namespace wdctool
