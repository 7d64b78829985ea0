// Readers of /proc/self/task: the threads of the process, and what the kernel
// says about each of them before the dump asks it for its stack.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle {

struct TaskStatus {
    std::string name;      // the thread's name (comm), raw bytes
    char state;            // the letter of "State:", e.g. 'S' for sleeping
    uint64_t blockedMask;  // "SigBlk:", bit n-1 set when signal n is blocked
};

// The thread ids listed in /proc/self/task, in the kernel's order.
std::vector<pid_t> ListTasks();

// Nothing when the thread has gone.
std::optional<TaskStatus> ReadTaskStatus(pid_t tid);

inline bool BlocksSignal(const TaskStatus& status, int signal) {
    return (status.blockedMask >> (signal - 1)) & 1u;
}

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_PROCTASK_H
