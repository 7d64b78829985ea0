// What the dump tests share: arming a dumping timer and reading its dump back,
// the checks every dump must pass, and a child process whose log comes back
// through a pipe.

#ifndef WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPTESTING_H
#define WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPTESTING_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DumpParser.h"
#include "LogCapture.h"
#include "Sanitizers.h"

namespace brindletest {

using testsupport::kThreadSanitizer;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kGenerous{15};  // for what should take a second or three

extern std::atomic<int> g_callbacks;
void CountCallback(void*);

pid_t CurrentTid();
// The thread of this process named `name` (the last listed); 0 when none is.
pid_t ThreadNamed(const std::string& name);
bool WaitUntil(const std::function<bool()>& done, Clock::duration timeout = kGenerous);
// The state letter of the thread `tid` of this process ("State:"); 0 when it has gone.
char StateOf(pid_t tid);

// The start of the "dump end" line of timer `timerId` of this process.
std::string EndOf(int timerId, pid_t pid = 0);
// The start of the "sample end" line of thread `tid`.
std::string SampleEndOf(pid_t tid);

// Arms a dumping timer and returns its dump once it is complete.
Dump ArmAndAwaitDump(testsupport::LogCapture& log, const std::string& name, int flag = 15);

// Every thread line, with frames or one skipped line, counts that add up.
void ExpectWellFormed(const Dump& dump);

// A sandbox's seccomp filter that meets process_vm_readv with `action`
// (SECCOMP_RET_TRAP, _KILL_PROCESS, _ERRNO | e), installed on the calling
// thread and inherited by the threads it starts afterwards; false when the
// kernel refuses it.
bool FilterProcessVmReadv(uint32_t action);

// A thread that blocks every signal and waits in the kernel until it is
// destroyed (never waking to poll, so that /proc always shows it blocked);
// made, it has blocked them and waits.
class SignalBlockingThread {
  public:
    SignalBlockingThread();
    ~SignalBlockingThread();
    SignalBlockingThread(const SignalBlockingThread&) = delete;
    SignalBlockingThread& operator=(const SignalBlockingThread&) = delete;

    pid_t Tid() const { return mTid; }

  private:
    std::atomic<pid_t> mTid{0};
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStop = false;
    std::thread mThread;
};

struct ChildRun {
    std::vector<std::string> brindleTexts;  // the child's lines of tag "brindle"
    int status = -1;                        // as waitpid() reports it
    bool timedOut = false;
};

// Runs `body` in a forked child whose log lines go to the parent through a
// pipe, until the child ends (it ends when `body` returns) or `timeout`.
// REQUIRES: no other thread is logging. liblog's logger lock does not survive
// fork(): a child born while another thread held it cannot set its logger.
ChildRun RunInChild(const std::function<void()>& body, Clock::duration timeout = kGenerous);

}  // namespace brindletest

#endif  // WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPTESTING_H
