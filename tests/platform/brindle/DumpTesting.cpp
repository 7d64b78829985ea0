/*
 * Supports the dump tests with ways to start a timer, wait for its output and check the result.
 * ArmAndAwaitDump waits for the end line in the captured log before it parses, so the dump it
 * picks by timer id is complete. RunInChild runs a body in a forked process instead, whose log
 * lines travel through PipeLogger and a pipe back to the parent. The remaining helpers find and
 * inspect threads, hold one with its signals blocked, or filter a system call.
 */
#include "DumpTesting.h"

#include <brindle.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "ThreadInspection.h"

namespace brindletest {
namespace {

using namespace std::chrono_literals;

int g_childLogFd = -1;

// One write per line: a pipe keeps writes below PIPE_BUF whole.
void PipeLogger(const struct __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0)
        return;
    // The newline goes into the same write as the message, and SplitLines later cuts the text at
    // it.
    std::string line = std::string(message) + "\n";
    if (write(g_childLogFd, line.data(), line.size()) < 0) {
        // The parent has gone; nothing to tell.
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is dropped: "a\nb" gives just "a", so a line cut short when the
    // child is killed is not reported.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

std::atomic<int> g_callbacks{0};

void CountCallback(void*) {
    ++g_callbacks;
}

pid_t ThreadNamed(const std::string& name) {
    const std::vector<pid_t> tids = testsupport::ThreadsNamed(name);
    // When several threads share the name, the last one listed is taken; 0 means there is none.
    return tids.empty() ? 0 : tids.back();
}

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration timeout) {
    const Clock::time_point until = Clock::now() + timeout;
    while (!done() && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    // Asks once more, so a condition met during the last sleep still counts. `done` therefore runs
    // again after a success and has to stay true.
    return done();
}

char StateOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For "State:\tS (sleeping)" the search starts at index 6, skips the tab and returns 'S'.
        // The prefix must open the line, so a thread named "State:" does not match through its
        // "Name:" line. A thread that has gone gives 0.
        if (line.rfind("State:", 0) == 0 && line.size() > 7)
            return line[line.find_first_not_of(" \t", 6)];
    }
    return 0;
}

std::string EndOf(int timerId, pid_t pid) {
    // The trailing space ends the number, so the text for id 1 does not match a line for id 12.
    return "dump end pid=" + std::to_string(pid != 0 ? pid : getpid()) +
           " id=" + std::to_string(timerId) + " ";
}

std::string SampleEndOf(pid_t tid) {
    return "sample end tid=" + std::to_string(tid) + " ";
}

Dump ArmAndAwaitDump(testsupport::LogCapture& log, const std::string& name, int flag) {
    const int id = __brindle_start_ex(name.c_str(), 1, CountCallback, nullptr, flag);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(log.WaitForText(EndOf(id), kGenerous)) << "no dump for timer " << id;
    // The log may hold dumps of other timers, hence the choice by id. A failed expectation above
    // does not return, and the caller then gets an empty Dump.
    for (const Dump& dump : ParseDumps(log.TextsWithTag("brindle"))) {
        if (dump.timerId == id)
            return dump;
    }
    ADD_FAILURE() << "dump of timer " << id << " not found";
    return Dump{};
}

void ExpectWellFormed(const Dump& dump) {
    EXPECT_TRUE(dump.ended);
    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(dump.malformed.empty()) << dump.malformed.front();
    EXPECT_EQ(dump.order.size(), dump.threadCount);
    // Each thread counts under one outcome: 3 unwound, 1 skipped and 1 partial make 5.
    EXPECT_EQ(dump.unwound + dump.skipped + dump.partial, dump.threadCount);
    for (const auto& [tid, thread] : dump.threads) {
        const bool hasStack = !thread.frames.empty() || thread.sameAs != 0;
        // Exactly one must hold: the thread has a stack, its own or a shared one, or it has a skip
        // reason.
        EXPECT_NE(hasStack, !thread.skipped.empty()) << "tid " << tid;
        EXPECT_LE(thread.frames.size(), 64u) << "tid " << tid;
        EXPECT_TRUE(thread.kernelFrames.empty() || hasStack) << "tid " << tid;
        if (thread.sameAs != 0) {
            EXPECT_TRUE(thread.frames.empty()) << "tid " << tid;
            EXPECT_FALSE(dump.FramesOf(tid).empty()) << "tid " << tid << " folded into nothing";
        }
    }
}

// The thread starts in the initialiser list, so the mutex, condition variable and flags it uses
// must be declared before mThread. It publishes mTid after blocking its signals; once the
// constructor sees that tid asleep, the mask is in place.
SignalBlockingThread::SignalBlockingThread()
    : mThread([this] {
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_SETMASK, &all, nullptr);
          std::unique_lock<std::mutex> lock(mMutex);
          mTid = CurrentTid();
          mChanged.wait(lock, [this] { return mStop; });
      }) {
    while (mTid == 0 || StateOf(mTid) != 'S')
        std::this_thread::sleep_for(1ms);
}

SignalBlockingThread::~SignalBlockingThread() {
    {
        // Setting mStop under the lock keeps the change from falling between the waiter's check
        // and its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mChanged.notify_one();
    mThread.join();
}

ChildRun RunInChild(const std::function<void()>& body, Clock::duration timeout) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        g_childLogFd = fds[1];
        __android_log_set_logger(PipeLogger);
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        body();
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // While the parent held a write end, the read below would never see end of file after the
    // child's exit.
    close(fds[1]);
    std::string text;
    const Clock::time_point until = Clock::now() + timeout;
    for (char buffer[4096];;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        // The deadline is tested first because a negative timeout makes poll wait forever. Reading
        // while the child runs also keeps a full pipe from blocking it.
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            run.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    waitpid(child, &run.status, 0);
    run.brindleTexts = SplitLines(text);
    return run;
}

bool FilterProcessVmReadv(uint32_t action) {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
    constexpr uint32_t kArch = AUDIT_ARCH_I386;
#endif
    // Jump offsets count from the next instruction: a foreign architecture skips 3 and another
    // call number skips 1, both landing on ALLOW. The architecture comes first because call
    // numbers differ between them.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without no_new_privs an unprivileged process may not install a filter. The filter cannot be
    // removed afterwards and passes to threads and children created later.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace brindletest
