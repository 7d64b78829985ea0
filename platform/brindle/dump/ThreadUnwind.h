// Unwinds threads of the process with the platform unwinder (libunwindstack)
// and turns the frames into plain data for the dump.
//
// A snapshotted thread is unwound from its copy: stack reads inside the
// copied window come from the copy, the rest of that thread's stack mapping
// is refused (it has changed since). A live snapshot's stack is read where it
// lies. Everything else (code, unwind tables, the vDSO) is read from the
// process itself, through /proc/self/mem (SelfMemory.h), never with the
// system call a sandbox may forbid.
//
// Frames are resolved against the modules noted before the snapshot was
// taken; a module unloaded or replaced since is named as it was and marked
// changed, and the unwind stops there rather than read what lies at its
// address now.
//
// What the unwinder learns is kept for the life of the process: the modules
// and their unwind and symbol tables until the modules change, the names of
// the functions it has met, the frames' storage. An unwind of stacks it has
// met before takes nothing from the heap.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H

#include <cstddef>
#include <memory>
#include <vector>

#include "DumpLines.h"
#include "StackCapture.h"

namespace brindle {

struct ModuleState;

// Unwinders share the process's state: use them from one thread at a time
// (the service thread); the frames one returns are valid until the next
// unwind by any of them.
class ThreadUnwinder {
  public:
    static constexpr size_t kMaxFrames = 64;

    ThreadUnwinder();
    ~ThreadUnwinder();
    ThreadUnwinder(const ThreadUnwinder&) = delete;
    ThreadUnwinder& operator=(const ThreadUnwinder&) = delete;

    // The modules as they are now, to resolve the snapshots taken next
    // against: called before their signals are sent. An unwind without it
    // notes the modules of its own moment.
    void NoteModules();

    // Empty when the unwind found nothing.
    const std::vector<Frame>& Unwind(const ThreadSnapshot& snapshot);
    // The calling thread, from where this is called.
    const std::vector<Frame>& UnwindSelf();

  private:
    std::shared_ptr<ModuleState> mNoted;
    bool mModulesRead = false;  // this unwinder has read the maps once
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
