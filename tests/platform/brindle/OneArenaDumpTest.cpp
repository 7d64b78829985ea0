// A host with one malloc arena, whose threads allocate and free frame-sized
// buffers without pause: every thread of the process contends for the one
// arena lock, and a dump that allocated per thread or per frame would wait
// on it each time. Its own program, so that the arena limit is set before
// any thread has an arena of its own.

#include <malloc.h>
#include <sched.h>

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "CpuConfinement.h"
#include "DumpTesting.h"
#include "FrameChurn.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "Sanitizers.h"

#if defined(WATCHDOGCDR_TEST_ADDRESS_SANITIZER) || defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
#define ONE_ARENA_TEST_SANITIZED 1
#endif

namespace brindletest {
namespace {

constexpr int kAllocators = 4;
constexpr int kDumps = 10;
constexpr long long kBoundMs = 1000;

TEST(OneArenaDumpTest, EveryDumpAmongThreadsChurningTheArenaEndsWithinASecond) {
#if defined(ONE_ARENA_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator has no arenas to limit";
#endif
    ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
    // Two CPUs where there are more, as on a small device; every thread of
    // the process, the service's included, inherits them.
    const std::optional<cpu_set_t> cpus = testsupport::ConfineToTwoCpus();
    ASSERT_TRUE(cpus.has_value());

    testsupport::LogCapture log;
    {
        const testsupport::FrameChurn churn(kAllocators);
        ParkedThreads parked(1, "arena-");
        for (int i = 0; i < kDumps; ++i) {
            const Dump dump = ArmAndAwaitDump(log, "one-arena-" + std::to_string(i));
            ExpectWellFormed(dump);
            EXPECT_LT(dump.elapsedMs, kBoundMs) << "dump " << i << " of " << dump.threadCount;
        }
    }
    sched_setaffinity(0, sizeof *cpus, &*cpus);
}

}  // namespace
}  // namespace brindletest
