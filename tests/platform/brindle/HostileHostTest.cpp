// The dump in hosts that make it hard: a sandbox that traps, kills or refuses
// process_vm_readv, a small alternate signal stack, a daemon whose threads
// all block every signal, no file descriptors or no /proc, a ptrace-stopped
// thread, a thread that exits once signalled, and the memory a first dump
// leaves behind.

#include <brindle.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "Sanitizers.h"

// Where the hung thread of the daemon sits; the dump must name it.
__attribute__((noinline)) void hungInDriverCall(int fd) {
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    asm volatile("" ::: "memory");  // no tail call: this frame stays
}

namespace {

using namespace std::chrono_literals;
using namespace brindletest;

using testsupport::kAddressSanitizer;

// A line of this test's own under the service's tag, so that it comes back
// from a child with the dump's lines.
void Report(const std::string& text) {
    __android_log_print(ANDROID_LOG_INFO, "brindle", "test %s", text.c_str());
}

// The value of "test <key>=<value>" among a child's lines; -1 when missing.
long long Reported(const ChildRun& run, const std::string& key) {
    const std::string prefix = "test " + key + "=";
    for (const std::string& text : run.brindleTexts) {
        if (text.rfind(prefix, 0) == 0)
            return std::stoll(text.substr(prefix.size()));
    }
    return -1;
}

// Arms `dumps` dumping timers and asks for `samples` samples of `sampled`,
// and waits for all of them; false when one did not come.
bool DumpAndSample(int dumps, int samples, pid_t sampled) {
    const int before = g_callbacks;
    for (int i = 0; i < dumps; ++i)
        __brindle_start_ex("hostile", 1, CountCallback, nullptr, 15);
    for (int i = 0; i < samples; ++i)
        brindle_sample_thread(sampled, "hostile sample");
    return WaitUntil([&] { return g_callbacks == before + dumps; });
}

// The functions of a thread's frames, the way two runs compare.
// Each frame's function and offset, but the innermost frame's function
// alone: its pc is the thread's own register, read the same way under every
// filter, and a thread in a system call shows the instruction after the call
// or, when the kernel rewound it to restart the call after the signal, the
// call itself.
std::vector<std::string> FunctionsOf(const std::vector<brindle::Frame>& frames) {
    std::vector<std::string> functions;
    for (const brindle::Frame& frame : frames) {
        functions.push_back(frame.function + "@" +
                            (functions.empty() ? "pc" : std::to_string(frame.relativePc)));
    }
    return functions;
}

// What a filter on process_vm_readv does to the call.
enum class Filter { kNone, kTrap, kKill, kRefuse };

std::atomic<int> g_traps{0};

// Installs a seccomp filter that meets process_vm_readv with `filter`;
// false when the kernel refuses it.
bool InstallFilter(Filter filter) {
    if (filter == Filter::kNone)
        return true;
    const uint32_t action = filter == Filter::kTrap   ? SECCOMP_RET_TRAP
                            : filter == Filter::kKill ? SECCOMP_RET_KILL_PROCESS
                                                      : SECCOMP_RET_ERRNO | EPERM;
    if (filter == Filter::kTrap) {
        struct sigaction onTrap {};
        onTrap.sa_handler = [](int) { ++g_traps; };  // the host's handler: the call fails
        sigaction(SIGSYS, &onTrap, nullptr);
    }
    return FilterProcessVmReadv(action);
}

// Ten dumps and ten samples of a parked thread in a child under `filter`.
ChildRun RunFiltered(Filter filter) {
    return RunInChild([filter] {
        if (!InstallFilter(filter))
            _exit(77);
        ParkedThreads parked(2, "parked-");
        Report("parked=" + std::to_string(parked.Tids()[0]));
        const bool done = DumpAndSample(10, 10, parked.Tids()[0]);
        // The samples are taken between expiries; the last one ends the run.
        std::this_thread::sleep_for(500ms);
        Report("traps=" + std::to_string(g_traps.load()));
        _exit(done ? 0 : 1);
    });
}

TEST(BrindleHostileHostTest, SandboxThatTrapsKillsOrRefusesProcessVmReadvChangesNoFrame) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's runtime does not run under a seccomp filter of the test";
    const ChildRun plain = RunFiltered(Filter::kNone);
    ASSERT_TRUE(WIFEXITED(plain.status) && WEXITSTATUS(plain.status) == 0) << plain.status;
    const pid_t plainParked = static_cast<pid_t>(Reported(plain, "parked"));
    const std::vector<Dump> plainDumps = ParseDumps(plain.brindleTexts);
    ASSERT_EQ(plainDumps.size(), 10u);
    const std::vector<std::string> expected = FunctionsOf(plainDumps[0].FramesOf(plainParked));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(plainDumps[0].AnyFrameOf(plainParked, "parkedInSlowStage"));

    struct Case {
        const char* what;
        Filter filter;
    };
    for (const Case& c : {Case{"trap", Filter::kTrap}, Case{"kill", Filter::kKill},
                          Case{"EPERM", Filter::kRefuse}}) {
        SCOPED_TRACE(c.what);
        const ChildRun run = RunFiltered(c.filter);
        ASSERT_FALSE(run.timedOut);
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 77)
            GTEST_SKIP() << "the kernel refuses seccomp filters here";
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "the host died: status " << run.status;
        const pid_t parked = static_cast<pid_t>(Reported(run, "parked"));
        const std::vector<Dump> dumps = ParseDumps(run.brindleTexts);
        ASSERT_EQ(dumps.size(), 10u);
        for (const Dump& dump : dumps) {
            ExpectWellFormed(dump);
            EXPECT_EQ(dump.partial, 0u);
            EXPECT_EQ(FunctionsOf(dump.FramesOf(parked)), expected) << dump.Describe(parked);
        }
        const std::vector<Sample> samples = ParseSamples(run.brindleTexts);
        ASSERT_EQ(samples.size(), 10u);
        for (const Sample& sample : samples)
            EXPECT_EQ(FunctionsOf(sample.frames), expected);
        EXPECT_EQ(Reported(run, "traps"), 0) << "the dump made a call the host traps";
    }
}

// The lowest byte of [start, end) that no longer holds `fill`; `end` when all do.
const uint8_t* LowestTouched(const uint8_t* start, const uint8_t* end, uint8_t fill) {
    const uint8_t* at = start;
    while (at < end && *at == fill)
        ++at;
    return at;
}

// A one-page alternate signal stack with two pages of canary below it.
class GuardedAltStack {
  public:
    static constexpr size_t kPage = 4096;

    GuardedAltStack()
        : mMapped(static_cast<uint8_t*>(mmap(nullptr, kCanary + kPage, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        std::memset(mMapped, kCanaryByte, kCanary);
        Refill();
    }
    ~GuardedAltStack() { munmap(mMapped, kCanary + kPage); }
    GuardedAltStack(const GuardedAltStack&) = delete;
    GuardedAltStack& operator=(const GuardedAltStack&) = delete;

    // Makes it the calling thread's alternate stack.
    void Install() {
        stack_t small{};
        small.ss_sp = Stack();
        small.ss_size = kPage;
        sigaltstack(&small, nullptr);
    }
    static void Uninstall() {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
    }
    bool CanaryIntact() const { return LowestTouched(mMapped, Stack(), kCanaryByte) == Stack(); }
    // How much of the page was written since it was last refilled, from its top.
    size_t Used() const {
        return static_cast<size_t>(Stack() + kPage -
                                   LowestTouched(Stack(), Stack() + kPage, kUnused));
    }
    void Refill() { std::memset(Stack(), kUnused, kPage); }

  private:
    static constexpr size_t kCanary = 2 * kPage;
    static constexpr uint8_t kCanaryByte = 0xa5;
    static constexpr uint8_t kUnused = 0x5a;

    uint8_t* Stack() const { return mMapped + kCanary; }

    uint8_t* const mMapped;
};

// A thread whose alternate stack is one page, which the dump signal's
// handler runs on. Ten dumps, the first included, keep to the page; what the
// handler and the kernel's frame took of it is reported.
TEST(BrindleHostileHostTest, SmallAlternateStackIsEnoughFromTheFirstDump) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's signal wrapper runs on the alternate stack too";
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's frames are larger than the handler's own";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    GuardedAltStack altStack;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread user([&] {
        altStack.Install();
        tid = CurrentTid();
        while (!stop)
            std::this_thread::sleep_for(1ms);
        GuardedAltStack::Uninstall();
    });
    ASSERT_TRUE(WaitUntil([&] { return tid != 0; }));

    std::vector<size_t> used;
    for (int i = 0; i < 10; ++i) {
        const Dump dump = ArmAndAwaitDump(log, "small.altstack");
        ExpectWellFormed(dump);
        EXPECT_FALSE(dump.FramesOf(tid).empty()) << dump.Describe(tid);
        used.push_back(altStack.Used());
        altStack.Refill();
    }
    stop = true;
    user.join();

    EXPECT_TRUE(altStack.CanaryIntact()) << "a dump wrote below the alternate stack";
    EXPECT_GT(used.front(), 0u) << "the handler did not run on the alternate stack";
    std::printf("alternate stack used: first dump %zu bytes, later dumps up to %zu bytes\n",
                used.front(), *std::max_element(used.begin() + 1, used.end()));
}

// A thread parked inside a handler of its own that runs on a one-page
// alternate stack: a second signal frame would not fit below the first, but
// the handler blocks every signal, as such handlers do, so the dump reads the
// thread in place and never signals it.
std::atomic<bool> g_inHostHandler{false};
std::atomic<uint32_t> g_leaveHostHandler{0};  // a futex word: it waits in the kernel throughout

extern "C" __attribute__((noinline)) void parkedInAHostHandler(int) {
    g_inHostHandler = true;
    while (g_leaveHostHandler == 0)
        syscall(SYS_futex, &g_leaveHostHandler, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

TEST(BrindleHostileHostTest, ThreadParkedInAHandlerOnASmallAlternateStackIsReadInPlace) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's signal wrapper runs on the alternate stack too";
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's frames are larger than the handler's own";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    struct sigaction park {};
    park.sa_handler = parkedInAHostHandler;
    park.sa_flags = SA_ONSTACK;
    sigfillset(&park.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &park, nullptr), 0);
    GuardedAltStack altStack;
    std::atomic<pid_t> tid{0};
    std::thread user([&] {
        altStack.Install();
        tid = CurrentTid();
        raise(SIGUSR1);
        GuardedAltStack::Uninstall();
    });
    ASSERT_TRUE(WaitUntil([&] { return g_inHostHandler && StateOf(tid) == 'S'; }));

    for (int i = 0; i < 10; ++i) {
        const Dump dump = ArmAndAwaitDump(log, "in.host.handler");
        ExpectWellFormed(dump);
        ASSERT_EQ(dump.threads.count(tid), 1u);
        EXPECT_TRUE(dump.threads.at(tid).live) << dump.Describe(tid);
        EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInAHostHandler")) << dump.Describe(tid);
    }
    g_leaveHostHandler = 1;
    syscall(SYS_futex, &g_leaveHostHandler, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    user.join();
    EXPECT_TRUE(altStack.CanaryIntact()) << "a dump wrote below the alternate stack";
}

// A daemon as they are written: every signal blocked before any thread
// starts, so that none takes the dump signal; the hung one sits in a read.
TEST(BrindleHostileHostTest, DaemonThatBlocksEverySignalShowsTheHungThreadFirst) {
    const ChildRun run = RunInChild([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        int never[2];
        if (pipe(never) != 0)
            _exit(2);
        std::atomic<pid_t> hung{0};
        std::thread([&] {
            hung = CurrentTid();
            hungInDriverCall(never[0]);
        }).detach();
        WaitUntil([&] { return hung != 0 && StateOf(hung) == 'S'; });
        ParkedThreads idle(3, "idle-");
        Report("hung=" + std::to_string(hung.load()));
        Report("main=" + std::to_string(getpid()));
        const std::string name = "wdc-default-Plugin:Hung-tid" + std::to_string(hung.load());
        __brindle_start_ex(name.c_str(), 1, CountCallback, nullptr, 15);
        _exit(WaitUntil([] { return g_callbacks == 1; }) ? 0 : 1);
    });
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const pid_t hung = static_cast<pid_t>(Reported(run, "hung"));
    const std::vector<Dump> dumps = ParseDumps(run.brindleTexts);
    ASSERT_EQ(dumps.size(), 1u);
    const Dump& dump = dumps[0];
    ExpectWellFormed(dump);
    ASSERT_FALSE(dump.order.empty());
    EXPECT_EQ(dump.order.front(), hung);
    EXPECT_TRUE(dump.threads.at(hung).live);
    // AddressSanitizer's read() interceptor finds its caller through the
    // frame pointer, which /proc does not show: there the stack ends in it.
    if (!kAddressSanitizer) {
        EXPECT_TRUE(dump.AnyFrameOf(hung, "hungInDriverCall")) << dump.Describe(hung);
    }
    // Every thread but the service's own (which unwinds itself) and the main
    // thread (which wakes to poll, and so may be caught running) is read in
    // place.
    const pid_t main = static_cast<pid_t>(Reported(run, "main"));
    for (const auto& [tid, thread] : dump.threads) {
        if (thread.name != "brindle" && tid != main) {
            EXPECT_TRUE(thread.live) << dump.Describe(tid);
        }
    }
}

// A dump whose threads cannot be listed says why, with the errno.
TEST(BrindleHostileHostTest, DumpThatCannotListTheThreadsSaysWhy) {
    struct Case {
        const char* what;
        int expectedErrno;
        // A mount namespace is the calling thread's: the service thread must
        // start in the new one. Descriptors are the process's.
        bool beforeTheService;
        // Takes the listing away in the child; false to skip the case.
        bool (*takeAway)();
    };
    const Case cases[] = {
        {"every file descriptor in use", EMFILE, false,
         [] {
             rlimit few{64, 64};
             setrlimit(RLIMIT_NOFILE, &few);
             while (dup(0) >= 0) {
             }
             return errno == EMFILE;
         }},
        {"no /proc", ENOENT, true,
         [] {
             return unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = RunInChild([&c] {
            if (c.beforeTheService && !c.takeAway())
                _exit(77);
            if (brindle_init() != 0)  // the service thread is there once this returns
                _exit(2);
            if (!c.beforeTheService && !c.takeAway())
                _exit(77);
            __brindle_start_ex("unlisted", 1, CountCallback, nullptr, 15);
            _exit(WaitUntil([] { return g_callbacks == 1; }) ? 0 : 1);
        });
        ASSERT_FALSE(run.timedOut);
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 77) {
            std::printf("skipped: %s cannot be arranged here\n", c.what);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        const std::vector<Dump> dumps = ParseDumps(run.brindleTexts);
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_TRUE(dumps[0].ended);
        EXPECT_EQ(dumps[0].threadCount, 0u);
        EXPECT_EQ(dumps[0].listErrno, c.expectedErrno);
    }
}

// A thread stopped by a tracer cannot run the handler until it is let go:
// it is not signalled, and its stack is read in place at once.
TEST(BrindleHostileHostTest, PtraceStoppedThreadIsReadInPlaceWithoutAWait) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's runtime stops the world a traced thread cannot join";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads stopped(1, "stopped");
    const pid_t tid = stopped.Tids()[0];
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t tracer = fork();
    if (tracer == 0) {
        close(release[1]);  // the parent's end: closing it lets the tracer go
        char byte = 1;
        int status = 0;
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0 ||
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 ||
            waitpid(tid, &status, __WALL) != tid) {
            byte = 0;
        }
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0)
            _exit(1);
        _exit(0);  // the tracee goes on once its tracer is gone
    }
    close(release[0]);
    close(ready[1]);
    char traced = 0;
    ASSERT_EQ(read(ready[0], &traced, 1), 1);
    if (traced == 0) {
        close(release[1]);
        waitpid(tracer, nullptr, 0);
        GTEST_SKIP() << "this process's threads cannot be traced here";
    }
    ASSERT_TRUE(WaitUntil([&] { return StateOf(tid) == 't'; }));

    const Dump dump = ArmAndAwaitDump(log, "with.stopped");
    close(release[1]);
    waitpid(tracer, nullptr, 0);
    ExpectWellFormed(dump);
    ASSERT_EQ(dump.threads.count(tid), 1u);
    EXPECT_EQ(dump.threads.at(tid).state, "t");
    EXPECT_TRUE(dump.threads.at(tid).live);
    EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInSlowStage")) << dump.Describe(tid);
    EXPECT_LT(dump.elapsedMs, 500) << "the dump waited for the stopped thread";
    close(ready[0]);
}

// The service's lines, recorded by a logger that, on the service thread,
// runs g_cueAction once when the thread line of g_cueTid is written: a moment
// between one batch of signals and the next.
std::atomic<pid_t> g_cueTid{0};
void (*g_cueAction)() = nullptr;
std::atomic<bool> g_cued{false};
std::mutex g_cueLinesLock;
std::vector<std::string> g_cueLines;

void CueLogger(const struct __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0)
        return;
    const std::string text = message;
    const std::string cue = "dump thread tid=" + std::to_string(g_cueTid.load()) + " ";
    if (!g_cued && text.rfind(cue, 0) == 0) {
        g_cued = true;
        g_cueAction();
    }
    std::lock_guard<std::mutex> lock(g_cueLinesLock);
    g_cueLines.push_back(text);
}

// Arms a dump with `name`, cued by the thread line of `cue`, and returns it.
Dump CuedDump(const std::string& name, pid_t cue, void (*action)()) {
    g_cueTid = cue;
    g_cueAction = action;
    __android_log_set_logger(CueLogger);
    const int before = g_callbacks;
    EXPECT_GT(__brindle_start_ex(name.c_str(), 1, CountCallback, nullptr, 15), 0);
    EXPECT_TRUE(WaitUntil([&] { return g_callbacks == before + 1; }));
    EXPECT_TRUE(g_cued);
    std::lock_guard<std::mutex> lock(g_cueLinesLock);
    const std::vector<Dump> dumps = ParseDumps(g_cueLines);
    EXPECT_EQ(dumps.size(), 1u);
    return dumps.empty() ? Dump{} : dumps[0];
}

// A thread that blocks the signal once it has been sent and then exits: the
// dump's wait ends when its task has gone, not at the end of the budget. The
// line of a later thread, written between the listing and the batch's
// signals, tells it to block and go.
std::atomic<pid_t> g_leaverTid{0};
std::atomic<bool> g_leave{false};
std::atomic<bool> g_leaverBlocked{false};

TEST(BrindleHostileHostTest, ThreadThatExitsOnceSignalledEndsTheWaitAtOnce) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer holds signals back in its runtime";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    std::thread leaver([] {
        g_leaverTid = CurrentTid();
        while (!g_leave)
            std::this_thread::sleep_for(1ms);
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        g_leaverBlocked = true;
        std::this_thread::sleep_for(100ms);  // the dump's signal arrives, pending
    });
    ASSERT_TRUE(WaitUntil([] { return g_leaverTid != 0; }));
    const SignalBlockingThread cue;  // listed after the leaver, read in place at once
    ASSERT_GT(cue.Tid(), g_leaverTid.load()) << "thread ids wrapped around";

    const Dump dump = CuedDump("leaver", cue.Tid(), [] {
        g_leave = true;
        WaitUntil([] { return g_leaverBlocked.load(); }, 1s);
    });
    leaver.join();
    ExpectWellFormed(dump);
    EXPECT_EQ(dump.threads.at(g_leaverTid).skipped, "gone");
    EXPECT_LT(dump.elapsedMs, 700) << "the dump waited its budget for a thread that exited";
}

// A library that installs its own handler of the dump signal while a batch
// is out takes the signals still pending: the batch stops waiting once that
// is seen, not at the end of the budget. The thread that takes it over holds
// the signal pending (blocked) until its handler is in place.
std::atomic<pid_t> g_takerTid{0};
std::atomic<bool> g_takeOver{false};
std::atomic<bool> g_takerBlocked{false};
std::atomic<int> g_foreignSignals{0};
std::atomic<bool> g_releaseTaker{false};

TEST(BrindleHostileHostTest, HandlerTakenOverWhileABatchIsOutEndsTheWaitAtOnce) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer holds signals back in its runtime";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    std::thread taker([] {
        g_takerTid = CurrentTid();
        while (!g_takeOver)
            std::this_thread::sleep_for(1ms);
        sigset_t dumpSignal;
        sigemptyset(&dumpSignal);
        sigaddset(&dumpSignal, SIGRTMIN + 3);
        pthread_sigmask(SIG_BLOCK, &dumpSignal, nullptr);
        g_takerBlocked = true;
        std::this_thread::sleep_for(100ms);  // the dump's signal arrives, pending
        struct sigaction theirs {};
        theirs.sa_handler = [](int) { ++g_foreignSignals; };
        sigaction(SIGRTMIN + 3, &theirs, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &dumpSignal, nullptr);
        while (!g_releaseTaker)  // there, not gone, when the dump looks
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(WaitUntil([] { return g_takerTid != 0; }));
    const SignalBlockingThread cue;  // listed after the taker, read in place at once
    ASSERT_GT(cue.Tid(), g_takerTid.load()) << "thread ids wrapped around";

    const Dump dump = CuedDump("taken.over", cue.Tid(), [] {
        g_takeOver = true;
        WaitUntil([] { return g_takerBlocked.load(); }, 1s);
    });
    g_releaseTaker = true;
    taker.join();
    ExpectWellFormed(dump);
    EXPECT_EQ(g_foreignSignals.load(), 1);
    EXPECT_EQ(dump.threads.at(g_takerTid).skipped, "signal-unavailable");
    EXPECT_LT(dump.elapsedMs, 700) << "the dump waited its budget for a signal it had lost";
}

// A thread that moves to a stack mapped after the first batch read the
// mapping table (a fiber, say) is asked again with a table read anew, and
// its stack is copied whole.
std::atomic<bool> g_move{false};
std::atomic<bool> g_onFreshStack{false};
std::atomic<bool> g_leaveFreshStack{false};
ucontext_t g_fiber;
ucontext_t g_fiberCaller;

extern "C" __attribute__((noinline)) void runningOnAFreshStack() {
    g_onFreshStack = true;
    while (!g_leaveFreshStack)
        std::this_thread::sleep_for(1ms);
}

TEST(BrindleHostileHostTest, StackMappedAfterTheTableIsReadIsCopiedAfterAll) {
    if (kThreadSanitizer || kAddressSanitizer)
        GTEST_SKIP() << "the sanitizers do not follow a thread onto a stack of its own making";
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads focus(1, "focus");  // its batch reads the table
    constexpr size_t kFiberStack = 256 * 1024;
    std::atomic<pid_t> moverTid{0};
    std::thread mover([&] {
        moverTid = CurrentTid();
        while (!g_move)
            std::this_thread::sleep_for(1ms);
        void* stack = mmap(nullptr, kFiberStack, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            return;
        getcontext(&g_fiber);
        g_fiber.uc_stack.ss_sp = stack;
        g_fiber.uc_stack.ss_size = kFiberStack;
        g_fiber.uc_link = &g_fiberCaller;
        makecontext(&g_fiber, runningOnAFreshStack, 0);
        swapcontext(&g_fiberCaller, &g_fiber);
        munmap(stack, kFiberStack);
    });
    ASSERT_TRUE(WaitUntil([&] { return moverTid != 0; }));

    const std::string name = "wdc-default-Fiber-tid" + std::to_string(focus.Tids()[0]);
    const Dump dump = CuedDump(name, focus.Tids()[0], [] {
        g_move = true;
        WaitUntil([] { return g_onFreshStack.load(); }, 1s);
    });
    g_leaveFreshStack = true;
    mover.join();
    ExpectWellFormed(dump);
    ASSERT_TRUE(g_onFreshStack);
    EXPECT_EQ(dump.order.front(), focus.Tids()[0]);
    EXPECT_EQ(dump.partial, 0u);
    EXPECT_EQ(dump.threads.at(moverTid).gap, "");
    EXPECT_TRUE(dump.AnyFrameOf(moverTid, "runningOnAFreshStack")) << dump.Describe(moverTid);
}

// Resident memory of the process, in bytes.
long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::atomic<size_t> g_noOpSignals{0};

// In a child with `threads` parked threads: how much resident memory the
// first dump adds once a no-op signal has reached every thread, which has
// touched what a signal frame needs of each thread's stack.
long long FirstDumpGrowth(size_t threads) {
    const ChildRun run = RunInChild([threads] {
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, 128 * 1024);
        pthread_setattr_default_np(&small);
        ParkedThreads parked(threads, "p-");
        struct sigaction noOp {};
        noOp.sa_handler = [](int) { ++g_noOpSignals; };
        noOp.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &noOp, nullptr);
        for (const pid_t tid : parked.Tids())
            syscall(SYS_tgkill, getpid(), tid, SIGUSR2);
        if (!WaitUntil([threads] { return g_noOpSignals == threads; }))
            _exit(2);
        const long long before = ResidentBytes();
        __brindle_start_ex("first", 1, CountCallback, nullptr, 15);
        if (!WaitUntil([] { return g_callbacks == 1; }))
            _exit(1);
        Report("growth=" + std::to_string(ResidentBytes() - before));
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    return Reported(run, "growth");
}

// What a first dump costs in memory per thread is the growth between a
// small and a large process: what the dump keeps whatever the number of
// threads (the unwinder's tables, the copies' windows) cancels out.
TEST(BrindleHostileHostTest, FirstDumpLeavesNoMoreStackPerThreadThanANoOpSignal) {
    if (kThreadSanitizer || kAddressSanitizer)
        GTEST_SKIP() << "a sanitizer's shadow memory grows with every access";
    constexpr size_t kFew = 200;
    constexpr size_t kMany = 1200;
    const long long few = FirstDumpGrowth(kFew);
    const long long many = FirstDumpGrowth(kMany);
    ASSERT_GE(few, 0);
    ASSERT_GE(many, 0);
    const long long perThread = (many - few) / static_cast<long long>(kMany - kFew);
    std::printf("first dump: %lld bytes for %zu threads, %lld for %zu: %lld per thread\n", few,
                kFew, many, kMany, perThread);
    // A page per thread when the handler's first run took a page more of
    // each stack than the signal frame.
    EXPECT_LT(perThread, 1024);
}

}  // namespace
