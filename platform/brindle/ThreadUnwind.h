// Unwinds threads of the process with the platform unwinder (libunwindstack)
// and turns the frames into plain data for the dump.
//
// A snapshotted thread is unwound from its copy: stack reads inside the
// copied window come from the copy, the rest of that thread's stack mapping
// is refused (it has changed since), and everything else (code, unwind
// tables, the vDSO) is read from the live process.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DumpLines.h"
#include "StackCapture.h"

namespace unwindstack {
class LocalMaps;
class Memory;
}  // namespace unwindstack

namespace brindle {

// One per dump: the maps are read when it is made, after the snapshots of
// its first threads, so that it knows every module those threads are in.
class ThreadUnwinder {
  public:
    static constexpr size_t kMaxFrames = 64;

    ThreadUnwinder();
    ~ThreadUnwinder();
    ThreadUnwinder(const ThreadUnwinder&) = delete;
    ThreadUnwinder& operator=(const ThreadUnwinder&) = delete;

    // Empty when the unwind found nothing.
    std::vector<Frame> Unwind(const ThreadSnapshot& snapshot);
    // The calling thread, from where this is called.
    std::vector<Frame> UnwindSelf();

  private:
    std::vector<Frame> UnwindFrom(ucontext_t* context, std::shared_ptr<unwindstack::Memory> memory);
    std::string BuildIdAt(uint64_t pc);

    std::unique_ptr<unwindstack::LocalMaps> mMaps;
    bool mMapsParsed;
    std::shared_ptr<unwindstack::Memory> mProcessMemory;
    struct LoadedSpan {
        uint64_t start;
        std::string buildId;
    };
    std::map<uint64_t, LoadedSpan> mLoadedByEnd;  // the loaded objects, read on first use
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
