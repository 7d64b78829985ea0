// Readers of /proc/self/task: the threads of the process, and what the kernel
// says about each of them before the dump decides whether to signal it. Only
// what that decision needs is read: these reads are the largest cost of a
// dump of many threads. Every read goes through one buffer of the directory
// object, so that a dump takes nothing from the heap per thread.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SelfMemoryFile.h"

namespace brindle {

struct TaskStatus {
    std::string name;      // the thread's name, raw bytes (at most 15: no allocation)
    char state;            // the letter of "State:", e.g. 'S' for sleeping
    uint64_t blockedMask;  // "SigBlk:", bit n-1 set when signal n is blocked
};

// What /proc shows of the registers of a thread that is blocked in the
// kernel (in a system call, stopped, or waiting uninterruptibly).
struct BlockedRegisters {
    uintptr_t sp;
    uintptr_t pc;
};

// /proc/self/task, opened once for the reads of one dump: each file is then
// opened relative to it, which spares the path walk through /proc/self that
// costs more than the read itself.
class TaskDirectory {
  public:
    static constexpr const char* kProcessTasks = "/proc/self/task";

    // `path` is the directory of the process's tasks; tests name another.
    explicit TaskDirectory(const char* path = kProcessTasks);
    ~TaskDirectory();
    TaskDirectory(const TaskDirectory&) = delete;
    TaskDirectory& operator=(const TaskDirectory&) = delete;

    // The thread ids, in the kernel's order, into `tids`; 0, or the errno of
    // the failure (the directory could not be opened or read).
    int List(std::vector<pid_t>& tids);
    // Nothing when the thread has gone.
    std::optional<TaskStatus> Status(pid_t tid);
    // True when the thread sits in a system call that waits for signals and
    // would end on `signal`: sigwait()/sigtimedwait() with it in the set (the
    // thread would take it as its own), sigsuspend() with it unblocked,
    // pause(). The kernel unblocks a sigwait's set for the time of the wait,
    // which "SigBlk:" does not show.
    bool WaitsForSignal(pid_t tid, int signal);
    // The stack pointer and program counter of a thread blocked in the
    // kernel, from its "syscall" file; nothing when it runs or has gone.
    std::optional<BlockedRegisters> Registers(pid_t tid);
    // The kernel's frames of the thread, innermost first, as its "stack" file
    // names them ("<function>+0x<offset>/0x<size>"); empty where that file is
    // not readable (it takes CAP_SYS_ADMIN).
    std::vector<std::string> KernelFrames(pid_t tid);

  private:
    // The file `file` of thread `tid`, read whole into mBuffer, which ends it
    // with a NUL; empty when it could not be read.
    std::string_view Read(pid_t tid, const char* file);
    std::optional<uint64_t> ReadSignalSet(uintptr_t address);

    int mFd;
    int mOpenErrno;
    SelfMemoryFile mMemory;  // for the sets of threads in sigwait, opened on first use
    alignas(8) char mBuffer[4096];
};

inline bool InSignalSet(uint64_t set, int signal) {
    return (set >> (signal - 1)) & 1u;
}

// The command line's first word, as the program was started.
std::string ProcessName();

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
