// What a warm dump takes from the host's heap on the unwinding thread,
// counted by an allocator of this program's own that forwards to the C
// library's and counts the calls of one thread. Sanitizers bring their own
// allocator, which this one cannot stand in front of.

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "platform/brindle/dump/StackCapture.h"
#include "platform/brindle/dump/ThreadUnwind.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNWIND_ALLOCATION_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNWIND_ALLOCATION_TEST_SANITIZED 1
#endif

namespace {

std::atomic<pid_t> g_countedTid{0};
std::atomic<long> g_allocations{0};
thread_local pid_t t_tid = 0;

[[maybe_unused]] void CountIfCounted() {
    const pid_t counted = g_countedTid.load(std::memory_order_relaxed);
    if (counted == 0)
        return;
    if (t_tid == 0)
        t_tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (t_tid == counted)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if !defined(UNWIND_ALLOCATION_TEST_SANITIZED)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    CountIfCounted();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CountIfCounted();
    return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size) {
    CountIfCounted();
    return __libc_realloc(old, size);
}
void* memalign(size_t alignment, size_t size) {
    CountIfCounted();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    CountIfCounted();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    CountIfCounted();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}
void free(void* block) {
    __libc_free(block);
}
}
#endif

namespace brindle {
namespace {

using brindletest::ParkedThreads;

// Allocations on the calling thread during `body`.
template <typename Body>
long AllocationsDuring(pid_t tid, Body body) {
    g_allocations = 0;
    g_countedTid = tid;
    body();
    g_countedTid = 0;
    return g_allocations.load();
}

// The unwinder's part of a dump of `tids`, the way the dump drives it: the
// modules noted before each batch's signals, then every snapshot unwound.
// Returns the allocations of that part alone, the captures left out.
long UnwinderAllocationsOfADump(const std::vector<pid_t>& tids, size_t& unwound) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    ThreadUnwinder unwinder;
    StackCapture capture;
    long allocations = 0;
    unwound = 0;
    for (size_t at = 0; at < tids.size(); at += StackCapture::kBatch) {
        const std::vector<pid_t> batch(tids.begin() + static_cast<std::ptrdiff_t>(at),
                                       tids.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          tids.size(), at + StackCapture::kBatch)));
        allocations += AllocationsDuring(self, [&] { unwinder.NoteModules(); });
        const std::vector<Capture> captures =
            capture.Take(batch, Clock::now() + std::chrono::seconds(5));
        for (const Capture& taken : captures) {
            if (taken.outcome != CaptureOutcome::kCaptured)
                continue;
            bool named = false;
            allocations += AllocationsDuring(self, [&] {
                for (const Frame& frame : unwinder.Unwind(taken.snapshot))
                    named = named || frame.function.find("parkedInSlowStage") != std::string::npos;
            });
            unwound += named ? 1 : 0;
        }
    }
    return allocations;
}

TEST(UnwindAllocationTest, WarmDumpTakesFewAllocationsWhateverTheThreadCount) {
#if defined(UNWIND_ALLOCATION_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator cannot be counted by one of this program's";
#endif
    ASSERT_TRUE(InstallDumpSignalHandler());
    // Beyond what the unwinder may take, the figure is per dump, not per
    // thread or frame: a dump of 100 threads may take no more than one of 12.
    constexpr long kFew = 4;
    ParkedThreads parked(100, "counted-");
    for (const size_t count : {size_t{12}, size_t{100}}) {
        SCOPED_TRACE(count);
        const std::vector<pid_t> tids(parked.Tids().begin(),
                                      parked.Tids().begin() + static_cast<std::ptrdiff_t>(count));
        size_t unwound = 0;
        const long cold = UnwinderAllocationsOfADump(tids, unwound);
        const long warm = UnwinderAllocationsOfADump(tids, unwound);
        EXPECT_EQ(unwound, count);
        EXPECT_LE(warm, kFew) << "cold: " << cold;
        RecordProperty("unwinder_allocations_warm_" + std::to_string(count), std::to_string(warm));
        std::printf("unwinder, %zu threads: %ld allocations cold, %ld warm\n", count, cold, warm);
    }
}

// The whole dump on the service thread, /proc and the lines included: the
// figure of record, and a bound that grows with the thread count only as
// far as the parts outside the unwinder still allocate per thread.
TEST(UnwindAllocationTest, WarmDumpOnTheServiceThreadIsCounted) {
#if defined(UNWIND_ALLOCATION_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator cannot be counted by one of this program's";
#endif
    testsupport::LogCapture log;
    ParkedThreads parked(100, "served-");
    brindletest::ArmAndAwaitDump(log, "alloc-warm-up");
    const pid_t service = brindletest::ThreadNamed("brindle");
    ASSERT_NE(service, 0);
    brindletest::Dump dump;
    const long warm =
        AllocationsDuring(service, [&] { dump = brindletest::ArmAndAwaitDump(log, "alloc-warm"); });
    brindletest::ExpectWellFormed(dump);
    RecordProperty("service_allocations_warm", std::to_string(warm));
    std::printf("service thread, dump of %zu threads: %ld allocations\n", dump.threadCount, warm);
}

}  // namespace
}  // namespace brindle
