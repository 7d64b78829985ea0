// Unwinds one thread of the process with the platform unwinder
// (libbacktrace), starting from a context the thread handed over, and turns
// the frames into plain data for the dump.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BacktraceMap;

namespace brindle {

struct Frame {
    uint64_t pc;
    uint64_t relativePc;   // pc within its module, for offline symbolisation
    std::string module;    // mapped file, empty when unknown
    std::string function;  // demangled, empty when unknown
    uint64_t offset;       // pc - start of function
};

// `map` is shared by every thread of one dump. `context` is the thread's
// interrupted context; nullptr unwinds the calling thread. At most
// `maxFrames` frames; empty when the unwind failed.
std::vector<Frame> UnwindThread(BacktraceMap& map, pid_t tid, ucontext_t* context,
                                size_t maxFrames);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_THREADUNWIND_H
