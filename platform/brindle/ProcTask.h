// Readers of /proc/self/task: the threads of the process, and what the kernel
// says about each of them before the dump decides whether to signal it. Only
// what that decision needs is read: these reads are the largest cost of a
// dump of many threads.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle {

struct TaskStatus {
    std::string name;      // the thread's name, raw bytes
    char state;            // the letter of "State:", e.g. 'S' for sleeping
    uint64_t blockedMask;  // "SigBlk:", bit n-1 set when signal n is blocked
};

// /proc/self/task, opened once for the reads of one dump: each file is then
// opened relative to it, which spares the path walk through /proc/self that
// costs more than the read itself.
class TaskDirectory {
  public:
    TaskDirectory();
    ~TaskDirectory();
    TaskDirectory(const TaskDirectory&) = delete;
    TaskDirectory& operator=(const TaskDirectory&) = delete;

    // The thread ids, in the kernel's order.
    std::vector<pid_t> List() const;
    // Nothing when the thread has gone.
    std::optional<TaskStatus> Status(pid_t tid) const;
    // True when the thread sits in a system call that waits for signals and
    // would end on `signal`: sigwait()/sigtimedwait() with it in the set (the
    // thread would take it as its own), sigsuspend() with it unblocked,
    // pause(). The kernel unblocks a sigwait's set for the time of the wait,
    // which "SigBlk:" does not show.
    bool WaitsForSignal(pid_t tid, int signal) const;

  private:
    std::string Read(pid_t tid, const char* file) const;

    int mFd;
};

inline bool InSignalSet(uint64_t set, int signal) {
    return (set >> (signal - 1)) & 1u;
}

// The command line's first word, as the program was started.
std::string ProcessName();

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
