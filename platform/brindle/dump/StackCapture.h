// Snapshots of other threads of the process, taken by the threads themselves.
//
// Each thread is sent the real-time signal SIGRTMIN + 3. Its handler copies
// the thread's register context and a window of its own stack (from the
// stack pointer up, at most kWindow bytes and never past the end of the
// mapping the stack pointer is in) into memory that was set aside before the
// signal was sent, and returns at once. The handler allocates nothing, takes
// no lock, waits for nothing, keeps errno and makes no system call but
// gettid and a futex wake (the clock comes from the vDSO): the stack is
// copied with plain loads, bounded by a table of the readable mappings read
// before the signal was sent. A thread is therefore held for the time of one
// copy, and whatever lock it holds (a malloc arena, say) is free again before
// the service unwinds anything.
//
// The library is linked with immediate binding, so the handler's first run
// resolves nothing and needs no more stack than its later ones.
//
// Snapshots are taken by one thread at a time (the service thread).

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_STACKCAPTURE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_STACKCAPTURE_H

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <brindle.h>

#include "Clock.h"

namespace brindle {

// SIGRTMIN + 3.
int DumpSignal();

// Installs the handler unless the signal already has another one; false then.
// The handler stays installed: a signal that arrives after its request was
// withdrawn finds nothing to do and returns.
bool InstallDumpSignalHandler();
// False once someone else's handler has replaced ours.
bool DumpSignalHandlerIsOurs();

struct AddressRange {
    uintptr_t start;
    uintptr_t end;  // one past the last byte
};

// What one thread left behind; valid until the next Take().
struct ThreadSnapshot {
    pid_t tid = 0;
    const ucontext_t* context = nullptr;
    uintptr_t stackStart = 0;  // the address of the first copied byte
    const uint8_t* stack = nullptr;
    size_t stackSize = 0;  // bytes copied
    // The mapping the stack pointer was in; both 0 when it was not known.
    uintptr_t mappingStart = 0;
    uintptr_t mappingEnd = 0;
    int64_t holdNs = 0;  // time the thread spent in the handler
    // Not copied by the thread itself: `context` holds only what /proc showed
    // of its registers, and its stack is read where it lies, as it is now.
    bool live = false;
    // The notes the thread had set; none for a live snapshot.
    brindle_thread_notes notes{};
};

// A snapshot of a thread that is not asked: `registers`, which the caller
// keeps for as long as the snapshot, gets `sp` and `pc` and zero elsewhere.
ThreadSnapshot LiveSnapshot(pid_t tid, uintptr_t sp, uintptr_t pc, ucontext_t& registers);

enum class CaptureOutcome {
    kCaptured,
    kGone,         // the thread exited before it answered
    kNoAnswer,     // it did not answer by the deadline
    kSignalTaken,  // another handler took the signal while it was out
};

struct Capture {
    CaptureOutcome outcome;
    ThreadSnapshot snapshot;  // when captured
};

struct MappingTable;

class StackCapture {
  public:
    // A batch's wait is mostly the time until its last thread is scheduled,
    // whatever its size: with many threads, fewer and larger batches are
    // what keeps the dump short. The windows are reserved, not committed:
    // only what a batch copies becomes resident, until the pages go back.
    static constexpr size_t kBatch = 256;
    static constexpr size_t kWindow = 128 * 1024;

    // How many threads a dump signals at once: 32 for each CPU the calling
    // thread may run on, from 64 up to kBatch. A thread preempted inside its
    // handler waits for its CPU behind the others of its batch, which on two
    // CPUs and a full batch held some threads for over a millisecond.
    static size_t BatchSize();

    // The memory for the copies is reserved once per process; the mappings
    // that bound them are read at the first Take().
    StackCapture();
    ~StackCapture();  // gives the copies' pages back to the system
    StackCapture(const StackCapture&) = delete;
    StackCapture& operator=(const StackCapture&) = delete;

    // Signals each of `tids` (at most kBatch) and waits until all have
    // answered, `deadline` has passed, every thread still to answer has
    // exited, or another handler has taken the signal; the requests still
    // unanswered then are withdrawn. Returns once the answering threads are out of the
    // handler (a few milliseconds at most), so that none of them is held
    // while the caller works, nor looks as if it blocked the signal. One
    // Capture per tid, in order.
    std::vector<Capture> Take(const std::vector<pid_t>& tids, Clock::time_point deadline);

    // In a child after fork(): the parent's requests mean nothing there.
    static void ResetAfterFork();

  private:
    void ReadMappings();
    std::vector<Capture> TakeOnce(const std::vector<pid_t>& tids, Clock::time_point deadline);

    std::vector<std::unique_ptr<MappingTable>> mMappings;  // the newest last
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_STACKCAPTURE_H
