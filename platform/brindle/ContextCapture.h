// Asks other threads of the process for their register context with a
// real-time signal, and keeps each answering thread parked in the signal
// handler while the dump reads its stack, so that the stack does not change
// under the unwinder.
//
// The handler allocates nothing, takes no lock and preserves errno: it finds
// its request among static slots, copies its context there, and sleeps on a
// futex until the dump releases it or kParkLimit has passed; the limit means
// that a dump that blocks on something the parked thread holds (a malloc
// arena, say) stalls for a while instead of deadlocking. The handler is
// installed with SA_RESTART and stays installed, so a signal that arrives
// after its request was withdrawn finds no request and returns at once.
//
// Requests are made by one thread at a time (the service thread).

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_CONTEXTCAPTURE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_CONTEXTCAPTURE_H

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <optional>

#include "Clock.h"

namespace brindle {

// SIGRTMIN + 3. Threads that block it are not asked.
int DumpSignal();

// Installs the handler unless the signal already has another one; false then.
bool InstallDumpSignalHandler();

// One request to one thread; every request ends with Withdraw() or Release().
class ContextRequest {
  public:
    // Signals thread `tid`. Nothing when every slot of this round is in use
    // or the thread has gone.
    static std::optional<ContextRequest> Send(pid_t tid);
    // Starts a new round of requests; the previous round must be over.
    static void StartRound();
    static constexpr size_t kSlots = 512;

    // True once the thread is parked with its context; false at `deadline`.
    bool AwaitParked(Clock::time_point deadline) const;
    // Withdraws a request that was not answered, so that the thread ignores
    // the signal when it arrives. False when the thread answered meanwhile:
    // it is parked now.
    bool Withdraw() const;
    // The parked thread's context, valid until Release(); nullptr when the
    // thread has stopped waiting (kParkLimit).
    ucontext_t* HoldForReading() const;
    void Release() const;

  private:
    ContextRequest(size_t slot, uint32_t generation) : mSlot(slot), mGeneration(generation) {}

    size_t mSlot;
    uint32_t mGeneration;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_CONTEXTCAPTURE_H
