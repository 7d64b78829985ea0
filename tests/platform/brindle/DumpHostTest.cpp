// The dump as ordinary host programs meet it: daemons that wait for signals,
// many threads, threads inside malloc, a main thread that has exited, a
// library that takes the signal over, threads coming and going, fork(), and a
// first caller with a real-time policy.

#include <brindle.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "ThreadInspection.h"
#include "platform/brindle/dump/StackCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace brindletest;

int DumpSignal() {
    return SIGRTMIN + 3;
}

// Arms `count` dumping timers at once and returns their dumps.
std::vector<Dump> ArmAndAwaitDumps(testsupport::LogCapture& log, int count) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(__brindle_start_ex("many", 1, CountCallback, nullptr, 15));
    for (const int id : ids)
        EXPECT_TRUE(log.WaitForText(EndOf(id), kGenerous)) << id;
    return brindletest::ParseDumps(log.TextsWithTag("brindle"));
}

// A thread that waits for signals the way daemons do, and counts the times
// its wait ended on the dump's signal.
struct SignalWaiter {
    const char* how;
    void (*wait)(std::atomic<int>& dumpSignals);
};

void WaitInSigwaitinfo(std::atomic<int>& dumpSignals) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (siginfo_t info; sigwaitinfo(&all, &info) != SIGUSR1;)
        dumpSignals += info.si_signo == DumpSignal();
}

void WaitInSigtimedwait(std::atomic<int>& dumpSignals) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const timespec tenSeconds{10, 0};
    for (siginfo_t info; sigtimedwait(&all, &info, &tenSeconds) != SIGUSR1;)
        dumpSignals += info.si_signo == DumpSignal();
}

std::atomic<bool> g_stopPausing{false};
void WaitInPause(std::atomic<int>& dumpSignals) {
    while (!g_stopPausing) {
        pause();  // every handled signal ends it; SIGUSR1 is handled for this
        dumpSignals += !g_stopPausing;
    }
}

void WaitInSigsuspend(std::atomic<int>& dumpSignals) {
    sigset_t none;
    sigemptyset(&none);
    while (!g_stopPausing) {
        sigsuspend(&none);
        dumpSignals += !g_stopPausing;
    }
}

TEST(BrindleDumpHostTest, ThreadsWaitingForSignalsAreNeverSentTheDumpSignalAndReadInPlace) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGUSR1, &wake, nullptr);
    const SignalWaiter waiters[] = {{"sigwaitinfo", WaitInSigwaitinfo},
                                    {"sigtimedwait", WaitInSigtimedwait},
                                    {"pause", WaitInPause},
                                    {"sigsuspend", WaitInSigsuspend}};
    constexpr size_t kWaiters = sizeof waiters / sizeof waiters[0];
    std::atomic<int> dumpSignals[kWaiters] = {};
    std::atomic<pid_t> tids[kWaiters] = {};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            tids[i] = CurrentTid();
            waiters[i].wait(dumpSignals[i]);
        });
    }
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(std::begin(tids), std::end(tids), [](auto& tid) { return tid != 0; });
    }));
    std::this_thread::sleep_for(50ms);  // into their waits

    const std::vector<Dump> dumps = ArmAndAwaitDumps(log, 10);
    g_stopPausing = true;
    for (size_t i = 0; i < kWaiters; ++i)
        syscall(SYS_tgkill, getpid(), tids[i].load(), SIGUSR1);
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_EQ(dumps.size(), 10u);
    for (size_t i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(dumpSignals[i].load(), 0) << waiters[i].how;
        for (const Dump& dump : dumps) {
            ExpectWellFormed(dump);
            ASSERT_EQ(dump.threads.count(tids[i]), 1u) << waiters[i].how;
            EXPECT_TRUE(dump.threads.at(tids[i]).live) << waiters[i].how;
            EXPECT_FALSE(dump.FramesOf(tids[i]).empty()) << dump.Describe(tids[i]);
        }
    }
}

// What a dump does to a thread blocked in a system call: the handler is
// SA_RESTART, so calls the kernel restarts go on unseen, the others end early
// as they would for any handled signal. The README's table is this one.
enum class Effect { kResumes, kEintr, kShortCount, kReturnsEarly, kNotSignalled };

const char* EffectName(Effect effect) {
    switch (effect) {
        case Effect::kResumes:
            return "resumes";
        case Effect::kEintr:
            return "EINTR";
        case Effect::kShortCount:
            return "short count";
        case Effect::kReturnsEarly:
            return "returns early";
        case Effect::kNotSignalled:
            return "not signalled";
    }
    return "?";
}

struct BlockingCall {
    const char* name;
    Effect expected;
    // Blocks for about four seconds unless interrupted, then says what it saw.
    Effect (*call)();
};

int g_readable[2];  // nothing is ever written: reads wait
int g_fullPipe[2];  // written past its capacity, never read
int g_streams[2];   // a socket pair, written past its buffers
int g_someData[2];  // a socket pair with ten bytes for a hundred-byte read
constexpr int kFourSeconds = 4000;

Effect ByErrno(long result) {
    return result < 0 && errno == EINTR ? Effect::kEintr : Effect::kResumes;
}

const BlockingCall kBlockingCalls[] = {
    {"poll", Effect::kEintr,
     [] {
         pollfd fd{g_readable[0], POLLIN, 0};
         return ByErrno(poll(&fd, 1, kFourSeconds));
     }},
    {"epoll_wait", Effect::kEintr,
     [] {
         const int epoll = epoll_create1(EPOLL_CLOEXEC);
         epoll_event event{};
         event.events = EPOLLIN;
         epoll_ctl(epoll, EPOLL_CTL_ADD, g_readable[0], &event);
         const Effect effect = ByErrno(epoll_wait(epoll, &event, 1, kFourSeconds));
         close(epoll);
         return effect;
     }},
    {"select", Effect::kEintr,
     [] {
         fd_set readable;
         FD_ZERO(&readable);
         FD_SET(g_readable[0], &readable);
         timeval four{4, 0};
         return ByErrno(select(g_readable[0] + 1, &readable, nullptr, nullptr, &four));
     }},
    {"nanosleep", Effect::kEintr,
     [] {
         const timespec four{4, 0};
         return ByErrno(nanosleep(&four, nullptr));
     }},
    {"usleep", Effect::kEintr, [] { return ByErrno(usleep(3999999)); }},
    {"sleep", Effect::kReturnsEarly,
     [] { return sleep(4) > 0 ? Effect::kReturnsEarly : Effect::kResumes; }},
    {"sigtimedwait, other signals", Effect::kEintr,
     [] {
         sigset_t others;
         sigemptyset(&others);
         sigaddset(&others, SIGWINCH);
         const timespec four{4, 0};
         return ByErrno(sigtimedwait(&others, nullptr, &four));
     }},
    {"recv with a time-out", Effect::kEintr,
     [] {
         int pair[2];
         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
         timeval four{4, 0};
         setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &four, sizeof four);
         char byte;
         const Effect effect = ByErrno(recv(pair[0], &byte, 1, 0));
         close(pair[0]);
         close(pair[1]);
         return effect;
     }},
    {"read, no time-out", Effect::kResumes,
     [] {
         char byte;
         // Resumes after the dump and ends when the test closes the pipe.
         return read(g_readable[0], &byte, 1) == 0 ? Effect::kResumes : Effect::kEintr;
     }},
    {"write past a pipe's capacity", Effect::kShortCount,
     [] {
         static char data[1 << 20];
         return write(g_fullPipe[1], data, sizeof data) < static_cast<ssize_t>(sizeof data)
                    ? Effect::kShortCount
                    : Effect::kResumes;
     }},
    {"send past a socket's buffers", Effect::kShortCount,
     [] {
         static char data[16 << 20];
         return send(g_streams[0], data, sizeof data, 0) < static_cast<ssize_t>(sizeof data)
                    ? Effect::kShortCount
                    : Effect::kResumes;
     }},
    {"recv with MSG_WAITALL", Effect::kShortCount,
     [] {
         char data[100];
         const ssize_t got = recv(g_someData[0], data, sizeof data, MSG_WAITALL);
         return got > 0 && got < static_cast<ssize_t>(sizeof data) ? Effect::kShortCount
                                                                   : ByErrno(got);
     }},
};

TEST(BrindleDumpHostTest, BlockingCallsSeeWhatTheReadmeSays) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer delivers signals at its own points";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ASSERT_EQ(pipe2(g_readable, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(g_fullPipe, O_CLOEXEC), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_streams), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_someData), 0);
    ASSERT_EQ(write(g_someData[1], "ten bytes!", 10), 10);

    constexpr size_t kCalls = sizeof kBlockingCalls / sizeof kBlockingCalls[0];
    std::atomic<int> seen[kCalls];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCalls; ++i) {
        seen[i] = -1;
        threads.emplace_back([&, i] { seen[i] = static_cast<int>(kBlockingCalls[i].call()); });
    }
    std::this_thread::sleep_for(200ms);  // all of them into their calls
    const Dump dump = ArmAndAwaitDump(log, "blocking.calls");
    ExpectWellFormed(dump);
    // Interrupted calls return at once; the others are still in them.
    std::this_thread::sleep_for(500ms);
    for (size_t i = 0; i < kCalls; ++i) {
        const Effect expected = kBlockingCalls[i].expected;
        if (expected == Effect::kResumes) {
            EXPECT_EQ(seen[i].load(), -1) << kBlockingCalls[i].name << " ended early";
        } else {
            EXPECT_EQ(seen[i].load(), static_cast<int>(expected))
                << kBlockingCalls[i].name << ": expected " << EffectName(expected);
        }
    }
    for (int fd : {g_readable[1], g_fullPipe[0], g_streams[1], g_someData[1]})
        close(fd);
    for (std::thread& thread : threads)
        thread.join();
    for (int fd : {g_readable[0], g_fullPipe[1], g_streams[0], g_someData[0]})
        close(fd);
}

// A daemon as they are written: every signal blocked, the main thread taking
// them with sigwait() until SIGTERM, a worker that meets ten dumps.
TEST(BrindleDumpHostTest, SigwaitDaemonSurvivesTenDumps) {
    const brindletest::ChildRun run = brindletest::RunInChild([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::thread([] {
            for (int i = 0; i < 10; ++i)
                __brindle_start_ex("daemon", 1, CountCallback, nullptr, 15);
            WaitUntil([] { return g_callbacks == 10; });
            kill(getpid(), SIGTERM);
        }).detach();
        for (int signal = 0; sigwait(&all, &signal) == 0;) {
            if (signal == DumpSignal())
                _exit(3);
            if (signal == SIGTERM)
                _exit(g_callbacks == 10 ? 0 : 4);
        }
        _exit(5);
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::vector<Dump> dumps = brindletest::ParseDumps(run.brindleTexts);
    ASSERT_EQ(dumps.size(), 10u);
    for (const Dump& dump : dumps) {
        ExpectWellFormed(dump);
        ASSERT_FALSE(dump.order.empty());
        // The main thread, in sigwait, is read in place.
        const auto main = std::find_if(
            dump.threads.begin(), dump.threads.end(),
            [](const auto& entry) { return entry.second.state == "S" && entry.second.live; });
        EXPECT_NE(main, dump.threads.end()) << dump.timerId;
    }
}

TEST(BrindleDumpHostTest, ThousandThreadsAreAllListedAndTheStagesThreadComesFirst) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    constexpr size_t kThreads = 1000;
    // A thousand default 8 MiB stacks do not fit a 32-bit address space.
    pthread_attr_t usual;
    ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 256 * 1024);
    pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
    struct Restore {  // for the tests that run after this one in the process
        pthread_attr_t* usual;
        ~Restore() {
            pthread_setattr_default_np(usual);
            pthread_attr_destroy(usual);
        }
    } restore{&usual};
    ParkedThreads crowd(kThreads - 1, "crowd-");
    ParkedThreads stage(1, "stage");  // the newest thread, last in /proc
    const pid_t stageTid = stage.Tids()[0];

    const Dump dump =
        ArmAndAwaitDump(log, "wdc-default-Plugin:Hung-1-tid" + std::to_string(stageTid));
    ExpectWellFormed(dump);
    ASSERT_FALSE(dump.order.empty());
    EXPECT_EQ(dump.order.front(), stageTid);
    EXPECT_TRUE(dump.threads.at(stageTid).focus);
    EXPECT_TRUE(dump.AnyFrameOf(stageTid, "parkedInSlowStage"));
    EXPECT_GE(dump.threadCount, kThreads + 1);
    for (const pid_t tid : crowd.Tids()) {
        ASSERT_EQ(dump.threads.count(tid), 1u);
        EXPECT_FALSE(dump.threads.at(tid).focus);
        EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInSlowStage")) << tid;
    }
    // The idle crowd shares one stack: folding keeps the dump readable.
    const size_t folded = static_cast<size_t>(
        std::count_if(dump.threads.begin(), dump.threads.end(),
                      [](const auto& entry) { return entry.second.sameAs != 0; }));
    EXPECT_GE(folded, kThreads / 2);
    EXPECT_LT(dump.holdUs, 1000000) << "a thread was held a second";
}

TEST(BrindleDumpHostTest, DumpSwitchedOffSignalsNoThread) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ASSERT_EQ(property_set("debug.brindle.dump_enable", "false"), 0);
    const int id = __brindle_start_ex("switched.off", 1, CountCallback, nullptr, 15);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(log.WaitForText("dump off id=" + std::to_string(id), kGenerous));
    EXPECT_TRUE(WaitUntil([] { return g_callbacks == 1; }));
    EXPECT_TRUE(brindletest::ParseDumps(log.TextsWithTag("brindle")).empty());
    // Nothing was installed either: the signal keeps its default disposition.
    struct sigaction current {};
    sigaction(DumpSignal(), nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    property_set("debug.brindle.dump_enable", "");
}

TEST(BrindleDumpHostTest, FocusIsOnlyForAThreadOfThisProcess) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    for (const char* name : {"no-suffix", "stage-tid0", "stage-tid999999999", "stage-tidx1"}) {
        const Dump dump = ArmAndAwaitDump(log, name);
        ExpectWellFormed(dump);
        for (const auto& [tid, thread] : dump.threads)
            EXPECT_FALSE(thread.focus) << name;
    }
}

// Grows and trims the heap in a loop; with a single arena, every allocation
// of the process contends for the lock it holds.
std::atomic<bool> g_stopAllocating{false};
__attribute__((noinline)) void growAndTrimTheHeap() {
    while (!g_stopAllocating) {
        std::vector<void*> blocks;
        for (int i = 0; i < 64; ++i)
            blocks.push_back(std::malloc(16 * 1024));
        for (void* block : blocks)
            std::free(block);
        malloc_trim(0);
    }
}

TEST(BrindleDumpHostTest, ThreadsInsideMallocStallNeitherTheDumpNorTheProcess) {
    mallopt(M_ARENA_MAX, 1);
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    std::vector<std::thread> allocators;
    for (int i = 0; i < 4; ++i)
        allocators.emplace_back(growAndTrimTheHeap);
    // Another thread allocating, which must keep going while the dumps run.
    std::atomic<bool> stopWatching{false};
    std::atomic<long long> longestGapUs{0};
    std::thread watcher([&] {
        Clock::time_point last = Clock::now();
        while (!stopWatching) {
            delete[] new char[256];
            const Clock::time_point now = Clock::now();
            const long long gap =
                std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
            longestGapUs = std::max(longestGapUs.load(), gap);
            last = now;
        }
    });

    const std::vector<Dump> dumps = ArmAndAwaitDumps(log, 5);
    stopWatching = true;
    g_stopAllocating = true;
    watcher.join();
    for (std::thread& thread : allocators)
        thread.join();

    ASSERT_EQ(dumps.size(), 5u);
    for (const Dump& dump : dumps) {
        ExpectWellFormed(dump);
        EXPECT_LT(dump.elapsedMs, 1000) << "a dump stalled";
    }
    // A stall on the arena lock used to freeze allocating threads for 2 s.
    EXPECT_LT(longestGapUs.load(), 700000);
}

TEST(BrindleDumpHostTest, ExitedMainThreadCostsTheDumpNothing) {
    const brindletest::ChildRun run = brindletest::RunInChild([] {
        std::thread([] {
            const int id = __brindle_start_ex("main.gone", 1, CountCallback, nullptr, 15);
            WaitUntil([] { return g_callbacks == 1; });
            _exit(id > 0 ? 0 : 1);
        }).detach();
        // What pthread_exit() ends with, without the unwind that the test
        // framework would catch.
        syscall(SYS_exit, 0);
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    const std::vector<Dump> dumps = brindletest::ParseDumps(run.brindleTexts);
    ASSERT_EQ(dumps.size(), 1u);
    ExpectWellFormed(dumps[0]);
    ASSERT_FALSE(dumps[0].order.empty());
    // The child's main thread has its pid for a tid.
    bool sawMain = false;
    for (const auto& [tid, thread] : dumps[0].threads) {
        if (thread.state == "Z") {
            sawMain = true;
            EXPECT_EQ(thread.skipped, "zombie");
        }
    }
    EXPECT_TRUE(sawMain);
    EXPECT_LT(dumps[0].elapsedMs, 500);
}

// Takes the dump signal over from inside the log, once the first batch of
// threads has answered, as a library that installs its own handler might.
std::atomic<int> g_foreignSignals{0};
std::atomic<bool> g_takenOver{false};
std::mutex g_takeOverLinesLock;
std::vector<std::string> g_takeOverLines;

void TakingOverLogger(const struct __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0)
        return;
    const std::string text = message;
    // The first folded thread is written after the first batch has answered.
    if (!g_takenOver && text.rfind("dump same ", 0) == 0) {
        struct sigaction theirs {};
        theirs.sa_handler = [](int) { ++g_foreignSignals; };
        sigaction(SIGRTMIN + 3, &theirs, nullptr);
        g_takenOver = true;
    }
    std::lock_guard<std::mutex> lock(g_takeOverLinesLock);
    g_takeOverLines.push_back(text);
}

TEST(BrindleDumpHostTest, HandlerTakenOverDuringADumpEndsTheSignalling) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    // A batch out when the handler is taken, and more after it (few enough
    // for the address space of a 32-bit build).
    constexpr size_t kThreads = brindle::StackCapture::kBatch + 64;
    ParkedThreads parked(kThreads, "parked-");
    __android_log_set_logger(TakingOverLogger);
    const int id = __brindle_start_ex("taken.over", 1, CountCallback, nullptr, 15);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([] { return g_callbacks == 1; }));

    std::vector<Dump> dumps;
    {
        std::lock_guard<std::mutex> lock(g_takeOverLinesLock);
        dumps = brindletest::ParseDumps(g_takeOverLines);
    }
    ASSERT_EQ(dumps.size(), 1u);
    ExpectWellFormed(dumps[0]);
    EXPECT_TRUE(g_takenOver);
    size_t unavailable = 0;
    for (const auto& [tid, thread] : dumps[0].threads)
        unavailable += thread.skipped == "signal-unavailable";
    // The batch that was out had answered; no later one was sent.
    EXPECT_EQ(g_foreignSignals.load(), 0);
    EXPECT_GE(unavailable, kThreads - brindle::StackCapture::BatchSize());
}

TEST(BrindleDumpHostTest, ThreadsComingAndGoingDuringDumps) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    std::atomic<bool> stop{false};
    std::atomic<long> started{0};
    std::vector<std::thread> spawners;
    for (int i = 0; i < 4; ++i) {
        spawners.emplace_back([&] {
            while (!stop) {
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }).join();
                ++started;
            }
        });
    }
    const std::vector<Dump> dumps = ArmAndAwaitDumps(log, 5);
    stop = true;
    for (std::thread& spawner : spawners)
        spawner.join();
    ASSERT_EQ(dumps.size(), 5u);
    for (const Dump& dump : dumps)
        ExpectWellFormed(dump);
    EXPECT_GT(started.load(), 0);
    // The service still delivers afterwards.
    const int before = g_callbacks;
    ASSERT_GT(__brindle_start_ex("after", 1, CountCallback, nullptr, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return g_callbacks == before + 1; }));
}

TEST(BrindleDumpHostTest, ForkedChildGetsAServiceOfItsOwn) {
    if (kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    // The parent's service runs, with a timer armed, before the fork.
    ASSERT_GT(__brindle_start_ex("parent.long", 30, CountCallback, nullptr, 15), 0);
    const Dump before = ArmAndAwaitDump(log, "parent.before");
    ExpectWellFormed(before);
    // The service goes back to waiting, its last line written.
    ASSERT_TRUE(WaitUntil([] { return g_callbacks == 1; }));
    std::this_thread::sleep_for(100ms);

    const brindletest::ChildRun run = brindletest::RunInChild([] {
        const int before = g_callbacks;
        const int id = __brindle_start_ex("child.timer", 1, CountCallback, nullptr, 15);
        const bool delivered = id > 0 && WaitUntil([&] { return g_callbacks == before + 1; });
        _exit(delivered ? 0 : 1);
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    const std::vector<Dump> childDumps = brindletest::ParseDumps(run.brindleTexts);
    ASSERT_EQ(childDumps.size(), 1u);  // the parent's long timer is not the child's
    EXPECT_EQ(childDumps[0].timerName, "child.timer");
    ExpectWellFormed(childDumps[0]);

    const Dump after = ArmAndAwaitDump(log, "parent.after");
    ExpectWellFormed(after);
}

TEST(BrindleDumpHostTest, ServiceThreadOwesNothingToItsFirstCaller) {
    // The process's CPUs are its main thread's: fewer than the machine's, as
    // under taskset, where there are several.
    testsupport::ConfineToFewerCpus();
    cpu_set_t processCpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof processCpus, &processCpus), 0);
    // The first caller runs real-time where the machine allows it, pinned to
    // one CPU.
    std::thread([] {
        sched_param fifo{};
        fifo.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(brindle_init(), 0);
    }).join();

    pid_t service = 0;
    ASSERT_TRUE(WaitUntil([&] { return (service = brindletest::ThreadNamed("brindle")) != 0; }));
    EXPECT_EQ(sched_getscheduler(service), SCHED_OTHER);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(service, sizeof allowed, &allowed), 0);
    EXPECT_TRUE(CPU_EQUAL(&allowed, &processCpus));
    // Every signal blocked, the dump signal and the process's own ones too.
    const uint64_t blocked = testsupport::BlockedSignalsOf(service);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, DumpSignal()})
        EXPECT_TRUE((blocked >> (signal - 1)) & 1) << "signal " << signal;
}

}  // namespace
