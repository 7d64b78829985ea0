// Children of the test process, waited for with a deadline, so that a child
// that hangs fails its test instead of hanging it.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_FORKEDCHILD_H
#define WATCHDOGCDR_TESTS_SUPPORT_FORKEDCHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace testsupport {

// The wait status of child `pid`, or -1 when it has not ended by `deadline`:
// it is killed then, and reaped.
int WaitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Runs `body` in a child of fork(), which exits with what `body` returns:
// the child's wait status, or -1 when fork() failed or the child had not
// ended after `timeout`.
int RunInForkedChild(const std::function<int()>& body, std::chrono::milliseconds timeout);

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_FORKEDCHILD_H
