#include "ContextCapture.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "Clock.h"
#include "Futex.h"

namespace brindle {
namespace {

// A slot's state word: the request's generation above the phase, so that a
// handler that acts on a stale word fails its compare-and-swap.
enum Phase : uint32_t {
    kFree = 0,
    kRequested,  // signalled, no answer yet
    kClaimed,    // the handler is copying its context
    kParked,     // context in the slot, the thread waits
    kReading,    // the dump unwinds the thread's stack
    kReleased,   // the dump is done with the thread
    kWithdrawn,  // the dump gave up before the thread answered
    kLeft,       // the thread stopped waiting (kParkLimit)
};
constexpr uint32_t kPhaseBits = 3;
constexpr uint32_t kPhaseMask = (1u << kPhaseBits) - 1;
constexpr int64_t kParkLimitNs = 2000000000;

constexpr uint32_t Word(uint32_t generation, Phase phase) {
    return (generation << kPhaseBits) | phase;
}
constexpr Phase PhaseOf(uint32_t word) {
    return static_cast<Phase>(word & kPhaseMask);
}

struct Slot {
    std::atomic<uint32_t> state{Word(0, kFree)};
    std::atomic<pid_t> tid{0};
    ucontext_t context;
};

std::array<Slot, ContextRequest::kSlots> gSlots;
std::atomic<size_t> gSlotsInUse{0};
uint32_t gLastGeneration = 0;  // only the requesting thread touches it

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The slot whose live request is addressed to this thread, now claimed.
Slot* ClaimRequestFor(pid_t tid, uint32_t& claimedWord) {
    const size_t inUse = gSlotsInUse.load(std::memory_order_acquire);
    for (size_t i = 0; i < inUse; ++i) {
        Slot& slot = gSlots[i];
        uint32_t word = slot.state.load(std::memory_order_acquire);
        if (PhaseOf(word) != kRequested || slot.tid.load(std::memory_order_relaxed) != tid) {
            continue;
        }
        claimedWord = Word(word >> kPhaseBits, kClaimed);
        if (slot.state.compare_exchange_strong(word, claimedWord, std::memory_order_acq_rel)) {
            return &slot;
        }
    }
    return nullptr;
}

// Sleeps while the dump holds the slot, up to kParkLimitNs.
void StayParked(Slot& slot, uint32_t generation) {
    const int64_t giveUpAt = MonotonicNowNs() + kParkLimitNs;
    for (;;) {
        uint32_t word = slot.state.load(std::memory_order_acquire);
        if (word != Word(generation, kParked) && word != Word(generation, kReading))
            return;
        const int64_t left = giveUpAt - MonotonicNowNs();
        if (left <= 0) {
            if (slot.state.compare_exchange_strong(word, Word(generation, kLeft))) {
                FutexWakeAll(slot.state);
                return;
            }
            continue;
        }
        const timespec timeout = NsToTimespec(left);
        FutexWait(slot.state, word, &timeout);
    }
}

void OnDumpSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    uint32_t claimed = 0;
    if (Slot* slot = ClaimRequestFor(CurrentTid(), claimed)) {
        const uint32_t generation = claimed >> kPhaseBits;
        slot->context = *static_cast<ucontext_t*>(context);
        slot->state.store(Word(generation, kParked), std::memory_order_release);
        FutexWakeAll(slot->state);
        StayParked(*slot, generation);
    }
    errno = savedErrno;
}

bool IsOurHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnDumpSignal;
}

}  // namespace

int DumpSignal() {
    return SIGRTMIN + 3;
}

bool InstallDumpSignalHandler() {
    struct sigaction current {};
    if (sigaction(DumpSignal(), nullptr, &current) != 0)
        return false;
    if (IsOurHandler(current))
        return true;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return false;
    struct sigaction action {};
    action.sa_sigaction = OnDumpSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigfillset(&action.sa_mask);  // a parked thread runs no other handler
    return sigaction(DumpSignal(), &action, nullptr) == 0;
}

void ContextRequest::StartRound() {
    gSlotsInUse.store(0, std::memory_order_release);
}

std::optional<ContextRequest> ContextRequest::Send(pid_t tid) {
    const size_t index = gSlotsInUse.load(std::memory_order_relaxed);
    if (index == kSlots)
        return std::nullopt;
    Slot& slot = gSlots[index];
    const uint32_t generation = ++gLastGeneration & (UINT32_MAX >> kPhaseBits);
    slot.tid.store(tid, std::memory_order_relaxed);
    slot.state.store(Word(generation, kRequested), std::memory_order_release);
    gSlotsInUse.store(index + 1, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), tid, DumpSignal()) != 0) {
        slot.state.store(Word(generation, kWithdrawn), std::memory_order_release);
        return std::nullopt;
    }
    return ContextRequest(index, generation);
}

bool ContextRequest::AwaitParked(Clock::time_point deadline) const {
    const int64_t deadlineNs = ToMonotonicNs(deadline);
    std::atomic<uint32_t>& state = gSlots[mSlot].state;
    for (;;) {
        const uint32_t word = state.load(std::memory_order_acquire);
        switch (PhaseOf(word)) {
            case kParked:
                return true;
            case kClaimed:  // the copy takes a moment; no deadline applies
                FutexWait(state, word, nullptr);
                break;
            case kRequested: {
                const int64_t left = deadlineNs - MonotonicNowNs();
                if (left <= 0)
                    return false;
                const timespec timeout = NsToTimespec(left);
                FutexWait(state, word, &timeout);
                break;
            }
            default:
                return false;
        }
    }
}

bool ContextRequest::Withdraw() const {
    uint32_t requested = Word(mGeneration, kRequested);
    if (gSlots[mSlot].state.compare_exchange_strong(requested, Word(mGeneration, kWithdrawn))) {
        return true;
    }
    return !AwaitParked(Clock::time_point::max());
}

ucontext_t* ContextRequest::HoldForReading() const {
    uint32_t parked = Word(mGeneration, kParked);
    if (!gSlots[mSlot].state.compare_exchange_strong(parked, Word(mGeneration, kReading))) {
        return nullptr;
    }
    return &gSlots[mSlot].context;
}

void ContextRequest::Release() const {
    gSlots[mSlot].state.store(Word(mGeneration, kReleased), std::memory_order_release);
    FutexWakeAll(gSlots[mSlot].state);
}

}  // namespace brindle
