// Holds a scenario thread in a "hang" step until the tool has seen the
// service's dump of its stack, or until the step's limit.

#ifndef WATCHDOGCDR_TOOLS_HANGGATE_H
#define WATCHDOGCDR_TOOLS_HANGGATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wdctool {

class HangGate {
  public:
    // Blocks until Release() or until `limit` has passed. True when released.
    // Inlined into the hang function, so that a dump shows that function
    // right above the C++ library's wait.
    __attribute__((always_inline)) bool WaitForRelease(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mReleased.wait_for(lock, limit, [this] { return mOpen; });
    }
    void Release();

  private:
    std::mutex mMutex;
    std::condition_variable mReleased;
    bool mOpen = false;
};

// The function a thread is stuck in during a hang step. It must keep a frame
// of its own on the stack (external linkage, never inlined, no tail call) so
// that the dump can name it.
using HangFunction = void (*)(HangGate& gate, std::chrono::milliseconds limit);

// The hang of a scenario file's "hang" step.
void ScenarioStepStuckInHang(HangGate& gate, std::chrono::milliseconds limit);

// A "sleep" step, in a function of its own for the same reason: a sample of a
// slow stage taken while it sleeps names it.
void ScenarioStepSleeping(std::chrono::milliseconds duration);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_HANGGATE_H
