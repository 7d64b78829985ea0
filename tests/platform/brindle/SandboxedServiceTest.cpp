// The service in a sandbox: a seccomp filter that refuses, traps or kills
// process_vm_readv holds for the service's thread (a filter is inherited by
// the threads its thread starts), and the process lives through ten dumps
// and ten samples with the frames of an unfiltered run. The threads dumped
// are started before the filter, so that only the service's own reads meet
// it.

#include <brindle.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DumpTesting.h"
#include "ParkedThreads.h"

namespace brindletest {
namespace {

constexpr int kDumps = 10;
constexpr uint32_t kNoFilter = 0;

std::atomic<int> g_delivered{0};

void Delivered(void*) {
    g_delivered.fetch_add(1);
}

void SigsysIsIgnored(int) {}

// In a child: parked threads, then the service started by a thread under
// `action`'s filter, then ten dumps and ten samples of a parked thread.
void DumpUnder(uint32_t action) {
    ParkedThreads parked(3, "sandboxed-");
    struct sigaction trap = {};
    trap.sa_handler = SigsysIsIgnored;
    sigaction(SIGSYS, &trap, nullptr);
    bool filtered = true;
    std::thread starter([&] {
        if (action != kNoFilter)
            filtered = FilterProcessVmReadv(action);
        brindle_init();
    });
    starter.join();
    if (!filtered)
        _exit(3);
    std::vector<std::string> names;  // a timer's name must outlive the timer
    for (int i = 0; i < kDumps; ++i)
        names.push_back("sandboxed-" + std::to_string(i));
    for (const std::string& name : names) {
        brindle_sample_thread(parked.Tids()[0], "sandboxed sample");
        __brindle_start_ex(name.c_str(), 1, Delivered, nullptr, BRINDLE_FLAG_DUMP_BACKTRACE);
    }
    WaitUntil([] { return g_delivered.load() == kDumps; });
}

// The frames of the parked threads in each dump, and of each sample.
struct Seen {
    std::vector<std::vector<std::string>> dumps;
    std::vector<std::vector<std::string>> samples;
};

std::vector<std::string> Described(const std::vector<brindle::Frame>& frames) {
    std::vector<std::string> out;
    for (const brindle::Frame& frame : frames) {
        out.push_back(std::to_string(frame.pc) + " " + frame.module + " " + frame.function +
                      (frame.readRefused ? " refused" : "") +
                      (frame.moduleChanged ? " changed" : ""));
    }
    return out;
}

Seen RunUnder(uint32_t action) {
    const ChildRun run = RunInChild([action] { DumpUnder(action); });
    Seen seen;
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    for (const Dump& dump : ParseDumps(run.brindleTexts)) {
        ExpectWellFormed(dump);
        for (const pid_t tid : dump.order) {
            if (dump.threads.at(tid).name == "sandboxed-0") {
                EXPECT_TRUE(dump.AnyFrameOf(tid, "parkedInSlowStage")) << dump.Describe(tid);
                seen.dumps.push_back(Described(dump.FramesOf(tid)));
            }
        }
    }
    for (const Sample& sample : ParseSamples(run.brindleTexts)) {
        EXPECT_TRUE(sample.ended && sample.AnyFrameOf("parkedInSlowStage")) << sample.skipped;
        seen.samples.push_back(Described(sample.frames));
    }
    EXPECT_EQ(seen.dumps.size(), static_cast<size_t>(kDumps));
    EXPECT_EQ(seen.samples.size(), static_cast<size_t>(kDumps));
    return seen;
}

TEST(SandboxedServiceTest, FilterOnProcessVmReadvLeavesTheProcessAliveAndTheFramesAsTheyWere) {
    const Seen unfiltered = RunUnder(kNoFilter);
    ASSERT_FALSE(unfiltered.dumps.empty());
    ASSERT_FALSE(unfiltered.samples.empty());
    struct Case {
        const char* name;
        uint32_t action;
    };
    for (const Case c : {Case{"errno", SECCOMP_RET_ERRNO | EPERM}, Case{"trap", SECCOMP_RET_TRAP},
                         Case{"kill", SECCOMP_RET_KILL_PROCESS}}) {
        SCOPED_TRACE(c.name);
        const Seen filtered = RunUnder(c.action);
        for (const auto& frames : filtered.dumps)
            EXPECT_EQ(frames, unfiltered.dumps.front());
        for (const auto& frames : filtered.samples)
            EXPECT_EQ(frames, unfiltered.samples.front());
    }
}

}  // namespace
}  // namespace brindletest
