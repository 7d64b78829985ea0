// What /proc says about the threads of the test's own process, and the
// confinement to fewer CPUs that a taskset of the process would make.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_THREADINSPECTION_H
#define WATCHDOGCDR_TESTS_SUPPORT_THREADINSPECTION_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The threads whose name (comm) is `name`, in /proc's order; none missed
// when threads exit meanwhile.
std::vector<pid_t> ThreadsNamed(const std::string& name);

// Whether the thread `tid` of this process is still there.
bool ThreadExists(pid_t tid);

// "SigBlk:" of the thread: bit n-1 set when signal n is blocked; 0 (and a
// test failure) when the thread has no status.
uint64_t BlockedSignalsOf(pid_t tid);

// Confines the calling thread, and so the threads it starts from then on, to
// all but the last of its CPUs, as taskset does for a process when called on
// the main thread; false when the thread has only one CPU.
bool ConfineToFewerCpus();

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_THREADINSPECTION_H
