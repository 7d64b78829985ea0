// The backtrace dump on expiry: what it lists, how it treats threads that
// cannot answer, and that the process goes on as before.

#include <brindle.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "ScratchDirectory.h"

namespace {

using namespace std::chrono_literals;
using namespace brindletest;

// The dump waits at most a second in total for threads that do not answer;
// the rest is slack for slow machines and sanitizers.
constexpr long kDumpBoundMs = 2500;

// Whether a thread that polls the clock was caught where its stack cannot be
// followed: in the 32-bit x86 vDSO's time functions, which have no unwind
// tables.
bool CaughtBeyondUnwindTables(const std::vector<brindle::Frame>& frames) {
#if defined(__i386__)
    return frames.size() == 1 && frames[0].module == "[vdso]" &&
           frames[0].function != "__kernel_vsyscall";
#else
    (void)frames;
    return false;
#endif
}

TEST(BrindleDumpTest, ListsEveryThreadWithNameStateAndStack) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(3, "parked-");
    const Dump dump = ArmAndAwaitDump(log, "stage.hung");
    ExpectWellFormed(dump);
    EXPECT_EQ(dump.timerName, "stage.hung");
    EXPECT_GE(dump.threadCount, 5u);  // main, three parked, the service

    for (size_t i = 0; i < parked.Tids().size(); ++i) {
        const pid_t tid = parked.Tids()[i];
        ASSERT_EQ(dump.threads.count(tid), 1u) << parked.NameOf(i);
        const brindletest::DumpedThread& thread = dump.threads.at(tid);
        EXPECT_EQ(thread.name, parked.NameOf(i));
        EXPECT_EQ(thread.state, "S");
        EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInSlowStage")) << parked.NameOf(i);
    }
    ASSERT_EQ(dump.threads.count(CurrentTid()), 1u);
    // ThreadSanitizer holds back a signal that arrives in its runtime, where
    // this polling thread spends its time, and hands it over later with the
    // context of its arrival: the stack no longer holds those frames.
    if (!kThreadSanitizer) {
        EXPECT_TRUE(dump.AnyFrameOf(CurrentTid(), "ArmAndAwaitDump") ||
                    CaughtBeyondUnwindTables(dump.FramesOf(CurrentTid())))
            << dump.Describe(CurrentTid());
    }
    EXPECT_NE(dump.process.find("brindle_dump_test"), std::string::npos) << dump.process;
    // Frames name their module's build id, for symbolising them elsewhere.
    const std::vector<brindle::Frame>& frames = dump.FramesOf(parked.Tids()[0]);
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const brindle::Frame& frame) {
        return frame.module.find("brindle_dump_test") != std::string::npos &&
               frame.buildId.size() >= 16;
    }));
}

TEST(BrindleDumpTest, ThreadsNamedLikeTheStatusKeysAreDumped) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    // Their "Name:" line, the first of their status, holds the keys.
    ParkedThreads state(1, "State:");
    ParkedThreads blocked(1, "SigBlk:");
    const Dump dump = ArmAndAwaitDump(log, "status.keys");
    ExpectWellFormed(dump);
    for (const pid_t tid : {state.Tids()[0], blocked.Tids()[0]}) {
        ASSERT_EQ(dump.threads.count(tid), 1u) << tid;
        EXPECT_EQ(dump.threads.at(tid).skipped, "") << dump.Describe(tid);
        EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInSlowStage")) << dump.Describe(tid);
    }
}

// A stack in the last 128 KB below the top of the address space, where a
// 32-bit process's main stack often lies; nullptr when none is free there or
// the address space is 64-bit and so has no such place a thread could use.
void* MapStackAtTheTop(size_t size) {
    if (sizeof(void*) != 4)
        return nullptr;
    constexpr uintptr_t kPage = 4096;
    constexpr uintptr_t kLastWindow = 128 * 1024;
    for (uintptr_t end = 0xffffe000u; end - size > UINTPTR_MAX - kLastWindow; end -= kPage) {
        void* hint = reinterpret_cast<void*>(end - size);
        void* stack = mmap(hint, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_STACK, -1, 0);
        if (stack == hint)
            return stack;
        if (stack != MAP_FAILED)
            munmap(stack, size);
    }
    return nullptr;
}

}  // namespace

// Of external linkage, so that its name is in the dynamic symbol table.
__attribute__((noinline)) void parkedAtTheTopOfMemory(std::atomic<pid_t>& tid,
                                                      const std::atomic<bool>& release) {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!release)
        std::this_thread::sleep_for(5ms);
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

namespace {

struct TopOfMemory {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> release{false};
};

TEST(BrindleDumpTest, AStackAtTheTopOfTheAddressSpaceIsCopiedAndUnwound) {
    constexpr size_t kStackSize = 64 * 1024;
    void* stack = MapStackAtTheTop(kStackSize);
    if (stack == nullptr)
        GTEST_SKIP() << "no free place at the top of a 32-bit address space";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    TopOfMemory top;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackSize);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* arg) -> void* {
                      TopOfMemory& top = *static_cast<TopOfMemory*>(arg);
                      parkedAtTheTopOfMemory(top.tid, top.release);
                      return nullptr;
                  },
                  &top),
              0);
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(WaitUntil([&top] { return top.tid != 0; }));

    const Dump dump = ArmAndAwaitDump(log, "stack.at.top");
    top.release = true;
    pthread_join(thread, nullptr);
    munmap(stack, kStackSize);
    ExpectWellFormed(dump);
    EXPECT_TRUE(dump.AnyFrameOf(top.tid, "parkedAtTheTopOfMemory")) << dump.Describe(top.tid);
}

TEST(BrindleDumpTest, CallbackRunsAfterTheDump) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    struct Order {
        testsupport::LogCapture* log;
        std::atomic<int> id{0};
        std::atomic<int> dumpDoneWhenCalled{-1};
    };
    static Order order;
    order.log = &log;
    order.id = __brindle_start_ex(
        "ordered", 1,
        [](void* arg) {
            Order* o = static_cast<Order*>(arg);
            o->dumpDoneWhenCalled = o->log->Contains(EndOf(o->id));
        },
        &order, 15);
    ASSERT_GT(order.id.load(), 0);
    ASSERT_TRUE(WaitUntil([] { return order.dumpDoneWhenCalled >= 0; }));
    EXPECT_EQ(order.dumpDoneWhenCalled.load(), 1);
}

TEST(BrindleDumpTest, OnlyTheDumpBitAsksForADump) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    struct Case {
        int flag;
        bool dumps;
    };
    const Case cases[] = {{15, true},  {11, true}, {0x02, true},
                          {13, false}, {0, false}, {0x40, false}};
    std::vector<std::pair<int, bool>> armed;
    for (const Case& c : cases) {
        armed.emplace_back(__brindle_start_ex("flagged", 1, CountCallback, nullptr, c.flag),
                           c.dumps);
    }
    ASSERT_TRUE(WaitUntil([&] { return g_callbacks == static_cast<int>(armed.size()); }));
    std::set<int> dumped;
    for (const Dump& dump : brindletest::ParseDumps(log.TextsWithTag("brindle"))) {
        ExpectWellFormed(dump);
        dumped.insert(dump.timerId);
    }
    for (const auto& [id, dumps] : armed)
        EXPECT_EQ(dumped.count(id), dumps ? 1u : 0u) << id;
}

// Such a thread is not signalled (the signal would stay pending); it sleeps
// in the kernel, where /proc shows its registers and its stack is read in
// place.
TEST(BrindleDumpTest, ThreadThatBlocksTheSignalIsReadInPlaceAndCostsNothing) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    const SignalBlockingThread blocker;
    const pid_t blockerTid = blocker.Tid();

    const Dump dump = ArmAndAwaitDump(log, "with.blocker");
    ExpectWellFormed(dump);
    ASSERT_EQ(dump.threads.count(blockerTid), 1u);
    const DumpedThread& thread = dump.threads.at(blockerTid);
    EXPECT_TRUE(thread.live) << dump.Describe(blockerTid);
    EXPECT_FALSE(dump.FramesOf(blockerTid).empty()) << dump.Describe(blockerTid);
    EXPECT_LT(dump.elapsedMs, kDumpBoundMs);
}

// A thread in vfork() does not take signals until its child is gone: it
// waits uninterruptibly (state D), is not signalled, and its stack is read
// in place, with its kernel frames where /proc lets them be read.
// Whether this process may read the kernel's stacks of its threads (root).
bool KernelStacksReadable(pid_t tid) {
    std::ifstream stack("/proc/self/task/" + std::to_string(tid) + "/stack");
    std::string line;
    return static_cast<bool>(std::getline(stack, line));
}

__attribute__((no_sanitize("address", "thread"))) int SleepingChild(void*) {
    const timespec nap{3, 0};
    syscall(SYS_nanosleep, &nap, nullptr);
    syscall(SYS_exit, 0);
    return 0;
}

TEST(BrindleDumpTest, ThreadInVforkIsReadInPlaceWithoutAWait) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's runtime cannot follow a vfork clone";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    std::atomic<pid_t> stuckTid{0};
    std::atomic<int> childStatus{-1};
    std::thread stuck([&] {
        static char childStack[64 * 1024];
        stuckTid = CurrentTid();
        const pid_t child = clone(SleepingChild, childStack + sizeof childStack,
                                  CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child)
            childStatus = status;
    });
    while (stuckTid == 0)
        std::this_thread::sleep_for(1ms);

    ASSERT_TRUE(WaitUntil([&] { return StateOf(stuckTid) == 'D'; }));

    const Dump dump = ArmAndAwaitDump(log, "with.stuck");
    ExpectWellFormed(dump);
    ASSERT_EQ(dump.threads.count(stuckTid), 1u);
    const DumpedThread& thread = dump.threads.at(stuckTid);
    EXPECT_EQ(thread.state, "D");
    EXPECT_TRUE(thread.live) << dump.Describe(stuckTid);
    EXPECT_FALSE(dump.FramesOf(stuckTid).empty()) << dump.Describe(stuckTid);
    // Well under the second the dump would wait for a thread to answer.
    EXPECT_LT(dump.elapsedMs, 500);
    if (KernelStacksReadable(stuckTid)) {
        EXPECT_FALSE(thread.kernelFrames.empty());
    } else {
        EXPECT_TRUE(thread.kernelFrames.empty());
    }
    // The signal reaches the thread later, finds no request, and it goes on.
    stuck.join();
    EXPECT_EQ(childStatus.load(), 0);
}

TEST(BrindleDumpTest, TenDumpsInARowLeaveEveryThreadWorking) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(2, "parked-");

    // A sleep that every dump interrupts, and a waiter that must not miss its
    // wake-up.
    const Clock::time_point sleepStart = Clock::now();
    std::atomic<bool> sleptFully{false};
    std::thread sleeper([&] {
        pthread_setname_np(pthread_self(), "sleeper");
        std::this_thread::sleep_for(2s);  // the dumps come after one second
        sleptFully = Clock::now() - sleepStart >= 2s;
    });
    std::mutex waitLock;
    std::condition_variable waitChanged;
    bool go = false;
    std::atomic<bool> waiterWoke{false};
    std::thread waiter([&] {
        pthread_setname_np(pthread_self(), "waiter");
        std::unique_lock<std::mutex> lock(waitLock);
        waitChanged.wait(lock, [&] { return go; });
        waiterWoke = true;
    });

    std::vector<int> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(__brindle_start_ex("row", 1, CountCallback, nullptr, 15));
    }
    for (int id : ids)
        ASSERT_TRUE(log.WaitForText(EndOf(id), kGenerous)) << id;
    const std::vector<Dump> dumps = brindletest::ParseDumps(log.TextsWithTag("brindle"));
    ASSERT_EQ(dumps.size(), 10u);
    for (const Dump& dump : dumps) {
        ExpectWellFormed(dump);
        // Every thread answers each time; ThreadSanitizer's background thread
        // blocks all signals and is read in place, unless it runs just then.
        EXPECT_LE(dump.skipped, kThreadSanitizer ? 1u : 0u) << dump.timerId;
        EXPECT_TRUE(dump.AnyFrameOf(parked.Tids()[0], "parkedInSlowStage")) << dump.timerId;
    }

    {
        std::lock_guard<std::mutex> lock(waitLock);
        go = true;
    }
    waitChanged.notify_one();
    EXPECT_TRUE(WaitUntil([&] { return waiterWoke.load(); }));
    waiter.join();
    sleeper.join();
    EXPECT_TRUE(sleptFully);

    // The service itself still delivers.
    const int before = g_callbacks;
    ASSERT_GT(__brindle_start_ex("after", 1, CountCallback, nullptr, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return g_callbacks == before + 1; }));
}

TEST(BrindleDumpTest, ReadInterruptedByADumpResumesAndReturnsItsData) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::atomic<pid_t> readerTid{0};
    std::atomic<ssize_t> readResult{0};
    std::atomic<int> readErrno{0};
    std::thread reader([&] {
        readerTid = CurrentTid();
        char buffer[8];
        readResult = read(pipeFds[0], buffer, sizeof buffer);
        readErrno = errno;
    });
    ASSERT_TRUE(WaitUntil([&] { return readerTid != 0; }));

    const Dump dump = ArmAndAwaitDump(log, "with.reader");
    ExpectWellFormed(dump);
    ASSERT_EQ(dump.threads.count(readerTid), 1u);
    // ThreadSanitizer holds a signal that arrives in read() back until the
    // call returns, so there the reader cannot answer.
    EXPECT_EQ(dump.threads.at(readerTid).skipped, kThreadSanitizer ? "no-answer" : "");
    ASSERT_EQ(write(pipeFds[1], "resumed", 7), 7);
    reader.join();
    EXPECT_EQ(readResult.load(), 7) << "errno " << readErrno.load();
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Ends its timer from inside the service's "expire" log line, that is after
// the expiry was committed and before the dump, then reuses the name's
// storage as the caller may once brindle_end() has returned.
struct EndInFlight {
    std::atomic<int> id{0};
    std::atomic<int> endResult{-100};
    char name[32] = "in.flight";
    std::mutex linesLock;
    std::vector<std::string> lines;
};
EndInFlight g_endInFlight;

void EndingLogger(const struct __android_logger_data* data, const char* message) {
    EndInFlight& e = g_endInFlight;
    const std::string text = message;
    if (text.rfind("expire id=" + std::to_string(e.id) + " ", 0) == 0) {
        e.endResult = brindle_end(e.id);
        std::strcpy(e.name, "reused");
    }
    if (std::string(data->tag) != "brindle")
        return;
    std::lock_guard<std::mutex> lock(e.linesLock);
    e.lines.push_back(text);
}

TEST(BrindleDumpTest, TimerEndedInFlightKeepsItsNameThroughTheDump) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    __android_log_set_logger(EndingLogger);
    g_endInFlight.id = __brindle_start_ex(g_endInFlight.name, 1, CountCallback, nullptr, 15);
    ASSERT_GT(g_endInFlight.id.load(), 0);
    ASSERT_TRUE(WaitUntil([] { return g_callbacks == 1; }));
    EXPECT_EQ(g_endInFlight.endResult.load(), BRINDLE_END_IN_FLIGHT);

    std::lock_guard<std::mutex> lock(g_endInFlight.linesLock);
    const std::vector<Dump> dumps = brindletest::ParseDumps(g_endInFlight.lines);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].timerName, "in.flight");
}

TEST(BrindleDumpTest, DumpFileIsNamedByPidAndTimerIdAndHoldsTheLoggedLines) {
    const testsupport::ScratchDirectory scratch("dump");
    const std::string dir = scratch.path().string();
    ASSERT_EQ(property_set("debug.brindle.dump_dir", dir.c_str()), 0);
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);

    // A name that would escape the directory or break the line.
    const Dump dump = ArmAndAwaitDump(log, "../../etc/x y%\nz");
    ExpectWellFormed(dump);
    EXPECT_EQ(dump.timerName, "../../etc/x y%\nz");  // escaped on the line, read back whole

    const std::string path =
        dir + "/brindle-" + std::to_string(getpid()) + "-" + std::to_string(dump.timerId) + ".txt";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    std::vector<std::string> fileLines;
    for (std::string line; std::getline(file, line);)
        fileLines.push_back(line);
    std::vector<std::string> loggedDumpLines;
    for (const std::string& text : log.TextsWithTag("brindle")) {
        if (text.rfind("dump ", 0) == 0)
            loggedDumpLines.push_back(text);
    }
    EXPECT_EQ(fileLines, loggedDumpLines);
    property_set("debug.brindle.dump_dir", "");
}

}  // namespace
