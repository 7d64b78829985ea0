// The unwinder on its own: live snapshots read where the stack lies, reads
// that a sandbox refusing process_vm_readv cannot break, a module swapped
// between a snapshot and its unwind.

#include <dlfcn.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DumpTesting.h"
#include "ParkedThreads.h"
#include "platform/brindle/dump/StackCapture.h"
#include "platform/brindle/dump/ThreadUnwind.h"

namespace brindle {
namespace {

using brindletest::ParkedThreads;

// A thread as /proc shows it while it waits in a system call: its stack
// pointer and program counter, no other register.
struct LiveThread {
    ucontext_t context;
    ThreadSnapshot snapshot;
};

// False while the thread runs (it has no system call to show).
bool ReadLiveThread(pid_t tid, LiveThread& live) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (!std::getline(file, line) || line == "running")
        return false;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    if (words.size() < 3)
        return false;
    const uintptr_t sp = std::stoull(words[words.size() - 2], nullptr, 16);
    const uintptr_t pc = std::stoull(words[words.size() - 1], nullptr, 16);
    std::memset(&live.context, 0, sizeof live.context);
#if defined(__x86_64__)
    live.context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
    live.context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
#elif defined(__i386__)
    live.context.uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(sp);
    live.context.uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(pc);
#else
#error "the registers of this architecture are not known here"
#endif
    live.snapshot = ThreadSnapshot{};
    live.snapshot.tid = tid;
    live.snapshot.context = &live.context;
    live.snapshot.live = true;
    return true;
}

LiveThread LiveThreadOf(pid_t tid) {
    LiveThread live;
    EXPECT_TRUE(brindletest::WaitUntil([&] { return ReadLiveThread(tid, live); }))
        << "thread " << tid << " never showed a system call";
    return live;
}

bool AnyFrameIn(const std::vector<Frame>& frames, const std::string& function) {
    for (const Frame& frame : frames) {
        if (frame.function.find(function) != std::string::npos)
            return true;
    }
    return false;
}

std::string Describe(const std::vector<Frame>& frames) {
    std::string text;
    for (const Frame& frame : frames) {
        text += "  " + frame.module + " " + frame.function +
                (frame.moduleChanged ? " changed" : "") + (frame.readRefused ? " refused" : "") +
                "\n";
    }
    return text;
}

// What a comparison of two unwinds looks at.
std::vector<std::string> Signature(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const Frame& frame : frames) {
        out.push_back(std::to_string(frame.pc) + " " + frame.module + " " + frame.function + " " +
                      std::to_string(frame.offset) + (frame.readRefused ? " refused" : ""));
    }
    return out;
}

}  // namespace
}  // namespace brindle

__attribute__((noinline)) std::vector<brindle::Frame> unwoundFromHere() {
    std::vector<brindle::Frame> frames = brindle::ThreadUnwinder().UnwindSelf();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
    return frames;
}

namespace brindle {
namespace {

TEST(ThreadUnwindTest, OwnThreadIsUnwoundFromItsCaller) {
    const std::vector<Frame> frames = unwoundFromHere();
    EXPECT_TRUE(AnyFrameIn(frames, "unwoundFromHere")) << Describe(frames);
    EXPECT_TRUE(AnyFrameIn(frames, "OwnThreadIsUnwoundFromItsCaller")) << Describe(frames);
}

TEST(ThreadUnwindTest, LiveThreadIsUnwoundOnItsOwnStackAndStaysUnwoundAsItWaits) {
    ParkedThreads parked(2, "live-");
    ThreadUnwinder unwinder;
    for (const pid_t tid : parked.Tids()) {
        const LiveThread live = LiveThreadOf(tid);
        const std::vector<Frame> first = unwinder.Unwind(live.snapshot);
        EXPECT_TRUE(AnyFrameIn(first, "parkedInSlowStage")) << Describe(first);
        EXPECT_FALSE(first.back().readRefused) << Describe(first);
        // A second unwind of the same waiting thread, from kept state, agrees.
        EXPECT_EQ(Signature(unwinder.Unwind(live.snapshot)), Signature(first));
    }
}

TEST(ThreadUnwindTest, FramesBeyondWhatTheStackShowsEndTheUnwindWithoutHarm) {
    // A snapshot whose stack pointer leads nowhere: one frame, and no fault.
    ucontext_t context;
    std::memset(&context, 0, sizeof context);
    ThreadSnapshot snapshot;
    snapshot.context = &context;
    snapshot.live = true;
    const std::vector<Frame> frames = ThreadUnwinder().Unwind(snapshot);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 2u) << Describe(frames);
    EXPECT_EQ(frames[0].pc, 0u);
}

TEST(ThreadUnwindTest, ReadThatCannotBeMadeIsSaidOnTheFrameWhereTheUnwindStopped) {
    ThreadUnwinder().UnwindSelf();  // the modules are known before the descriptors run out
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child cannot read through its parent's mem file, and may open
        // no file of its own.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        const std::vector<Frame>& frames = ThreadUnwinder().UnwindSelf();
        const bool saidOnLast = !frames.empty() && frames.back().readRefused;
        bool saidBefore = false;
        for (size_t i = 0; i + 1 < frames.size(); ++i)
            saidBefore = saidBefore || frames[i].readRefused;
        _exit(saidOnLast && !saidBefore ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ThreadUnwindTest, ProcessWhoseMainThreadExitedIsUnwoundAsAnyOther) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([] {
            // /proc/self is the main thread's, whose memory and maps went
            // with it.
            const pid_t self = getpid();
            const std::string leader = "/proc/self/task/" + std::to_string(self) + "/stat";
            brindletest::WaitUntil([&] {
                std::ifstream stat(leader);
                std::string pid, name, state;
                return stat >> pid >> name >> state && state == "Z";
            });
            const std::vector<Frame> frames = unwoundFromHere();
            _exit(AnyFrameIn(frames, "unwoundFromHere") ? 0 : 1);
        }).detach();
        syscall(SYS_exit, 0);  // what pthread_exit() ends with
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sandbox's filter (FilterProcessVmReadv) is installed on the unwinding
// thread only, and leaves the test's others, and the snapshotted threads'
// handlers, alone.
std::atomic<int> g_trapped{0};

TEST(ThreadUnwindTest, FilterOnProcessVmReadvChangesNoFrame) {
    ASSERT_TRUE(InstallDumpSignalHandler());
    struct sigaction trap = {};
    trap.sa_handler = [](int) { g_trapped.fetch_add(1); };
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGSYS, &trap, &previous), 0);

    ParkedThreads parked(1, "filtered-");
    const pid_t tid = parked.Tids()[0];
    const LiveThread live = LiveThreadOf(tid);
    StackCapture capture;
    // Unfiltered first; one capture is unwound by every thread, so the
    // copies compare.
    const std::vector<Capture> captures =
        capture.Take({tid}, Clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(captures[0].outcome, CaptureOutcome::kCaptured);
    const auto liveFrames = Signature(ThreadUnwinder().Unwind(live.snapshot));
    const auto copiedFrames = Signature(ThreadUnwinder().Unwind(captures[0].snapshot));
    const auto selfFrames = ThreadUnwinder().UnwindSelf().size();

    struct Case {
        const char* name;
        uint32_t action;
    };
    const Case cases[] = {
        {"errno", SECCOMP_RET_ERRNO | EPERM},
        {"trap", SECCOMP_RET_TRAP},
        {"kill", SECCOMP_RET_KILL_PROCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread sandboxed([&] {
            ASSERT_TRUE(brindletest::FilterProcessVmReadv(c.action)) << std::strerror(errno);
            ThreadUnwinder unwinder;
            EXPECT_EQ(Signature(unwinder.Unwind(live.snapshot)), liveFrames);
            EXPECT_EQ(Signature(unwinder.Unwind(captures[0].snapshot)), copiedFrames);
            const std::vector<Frame>& self = unwinder.UnwindSelf();
            EXPECT_FALSE(self.back().readRefused) << Describe(self);
            EXPECT_GT(self.size(), 2u) << Describe(self) << selfFrames;
        });
        sandboxed.join();
    }
    EXPECT_EQ(g_trapped.load(), 0);
    sigaction(SIGSYS, &previous, nullptr);
}

// A thread parked for good inside a plug-in's function: it never returns
// there, so the plug-in can go while the thread's stack still names it. The
// dump signal only takes it round the loop.
[[noreturn]] void ParkForever() {
    for (;;)
        pause();
}

uintptr_t BaseOf(void* symbol) {
    Dl_info info;
    return dladdr(symbol, &info) != 0 ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
}

TEST(ThreadUnwindTest, PluginSwappedBeforeTheUnwindIsNamedAsItWasAndNotResolved) {
    using Entry = void (*)(void (*)());
    void* first = dlopen(SWAP_PLUGIN_A, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    const auto enterFirst = reinterpret_cast<Entry>(dlsym(first, "swapPluginAEnter"));
    ASSERT_NE(enterFirst, nullptr) << dlerror();
    const uintptr_t firstBase = BaseOf(reinterpret_cast<void*>(enterFirst));

    std::atomic<pid_t> tid{0};
    std::thread([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        enterFirst(ParkForever);
    }).detach();
    ASSERT_TRUE(brindletest::WaitUntil([&] { return tid.load() != 0; }));
    LiveThreadOf(tid);  // parked

    // As a dump does it: the modules noted, then the thread's snapshot.
    ASSERT_TRUE(InstallDumpSignalHandler());
    ThreadUnwinder unwinder;
    unwinder.NoteModules();
    StackCapture capture;
    const std::vector<Capture> captures =
        capture.Take({tid}, Clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(captures[0].outcome, CaptureOutcome::kCaptured);
    const ThreadSnapshot& snapshot = captures[0].snapshot;
    const std::vector<Frame> before = unwinder.Unwind(snapshot);
    ASSERT_TRUE(AnyFrameIn(before, "swapPluginAEnter")) << Describe(before);
    Frame inPlugin;
    for (const Frame& frame : before) {
        if (frame.function.find("swapPluginAEnter") != std::string::npos)
            inPlugin = frame;
    }
    ASSERT_FALSE(inPlugin.buildId.empty());

    ASSERT_EQ(dlclose(first), 0);
    ASSERT_EQ(dlopen(SWAP_PLUGIN_A, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the plug-in stayed";
    void* second = dlopen(SWAP_PLUGIN_B, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    const uintptr_t secondBase = BaseOf(dlsym(second, "swapPluginBEnter"));
    if (secondBase != firstBase) {
        GTEST_SKIP() << "the second plug-in was mapped at " << std::hex << secondBase
                     << ", not where the first was (" << firstBase
                     << "): the link's preferred address was taken";
    }

    const std::vector<Frame> after = unwinder.Unwind(snapshot);
    ASSERT_FALSE(after.empty());
    const Frame& last = after.back();
    EXPECT_TRUE(last.moduleChanged) << Describe(after);
    EXPECT_EQ(last.pc, inPlugin.pc);
    EXPECT_EQ(last.module, inPlugin.module);
    EXPECT_EQ(last.buildId, inPlugin.buildId);
    EXPECT_EQ(last.function, "");
    EXPECT_FALSE(AnyFrameIn(after, "swapPluginBEnter")) << Describe(after);
    for (size_t i = 0; i + 1 < after.size(); ++i)
        EXPECT_FALSE(after[i].moduleChanged) << Describe(after);
    // The frames inside the plug-in's are those of before.
    ASSERT_LE(after.size(), before.size());
    for (size_t i = 0; i + 1 < after.size(); ++i)
        EXPECT_EQ(after[i].function, before[i].function);
}

}  // namespace
}  // namespace brindle
