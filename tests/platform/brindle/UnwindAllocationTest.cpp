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
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android/log.h>
#include <brindle.h>

#include "DumpParser.h"
#include "DumpTesting.h"
#include "ParkedThreads.h"
#include "Sanitizers.h"
#include "platform/brindle/dump/StackCapture.h"
#include "platform/brindle/dump/ThreadUnwind.h"

#if defined(WATCHDOGCDR_TEST_ADDRESS_SANITIZER) || defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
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

// Keeps the dump's lines in storage reserved before the count begins, so
// that what is counted on the service thread is the dump's own: a recording
// logger that allocated per line would be counted as the dump's.
class ReservedLog {
  public:
    static constexpr size_t kLines = 1024;
    static constexpr size_t kLineBytes = 1024;

    ReservedLog() {
        Texts().resize(kLines);
        for (std::string& text : Texts())
            text.reserve(kLineBytes);
        Used() = 0;
        __android_log_set_logger(Record);
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    }
    ~ReservedLog() { __android_log_set_logger(__android_log_stderr_logger); }
    ReservedLog(const ReservedLog&) = delete;
    ReservedLog& operator=(const ReservedLog&) = delete;

    // Arms a one-second dump timer and waits for its last line; the dump's
    // lines, or none when it did not end in time or did not fit.
    std::vector<std::string> ArmAndAwaitDump(const char* name) {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Used() = 0;
        }
        const int id = __brindle_start_ex(name, 1, brindletest::CountCallback, nullptr, 0x02);
        const std::string end = brindletest::EndOf(id);
        std::vector<std::string> lines;
        const bool ended = brindletest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(Mutex());
            for (size_t i = 0; i < Used(); ++i) {
                if (Texts()[i].compare(0, end.size(), end) == 0) {
                    lines.assign(Texts().begin(),
                                 Texts().begin() + static_cast<std::ptrdiff_t>(i + 1));
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ended) << "no end line for timer " << id << " in " << kLines << " lines";
        return lines;
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex* const mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<std::string>& Texts() {
        static auto* const texts = new std::vector<std::string>;
        return *texts;
    }
    static size_t& Used() {
        static size_t used = 0;
        return used;
    }
    static void Record(const struct __android_logger_data* data, const char* message) {
        if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0 || message == nullptr)
            return;
        std::lock_guard<std::mutex> lock(Mutex());
        if (Used() < Texts().size() && std::strlen(message) < kLineBytes)
            Texts()[Used()++].assign(message);
    }
};

// The whole dump on the service thread, /proc, the lines and the log
// included: once a dump of as many threads has run, the figure is per dump,
// whatever the thread count.
TEST(UnwindAllocationTest, WarmDumpOnTheServiceThreadTakesFewAllocationsWhateverTheThreadCount) {
#if defined(UNWIND_ALLOCATION_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator cannot be counted by one of this program's";
#endif
    // What a dump takes however many threads it lists (the maps read once,
    // the properties, the command line; about 20 on x86-64, 40 to 55 in a
    // 32-bit build), and what one more batch of signals may add to it.
    constexpr long kPerDump = 64;
    constexpr long kPerBatch = 4;
    ReservedLog log;
    std::vector<long> warmByCount;
    for (const size_t parkedCount : {size_t{10}, size_t{100}}) {
        ParkedThreads parked(parkedCount, "served-");
        log.ArmAndAwaitDump("alloc-warm-up");
        const pid_t service = brindletest::ThreadNamed("brindle");
        ASSERT_NE(service, 0);
        std::vector<std::string> lines;
        const long warm =
            AllocationsDuring(service, [&] { lines = log.ArmAndAwaitDump("alloc-warm"); });
        const std::vector<brindletest::Dump> dumps = brindletest::ParseDumps(lines);
        ASSERT_EQ(dumps.size(), 1u);
        brindletest::ExpectWellFormed(dumps[0]);
        EXPECT_GE(dumps[0].threadCount, parkedCount);
        EXPECT_LE(warm, kPerDump) << dumps[0].threadCount << " threads";
        warmByCount.push_back(warm);
        RecordProperty("service_allocations_warm_" + std::to_string(dumps[0].threadCount),
                       std::to_string(warm));
        std::printf("service thread, warm dump of %zu threads: %ld allocations\n",
                    dumps[0].threadCount, warm);
    }
    const long batches = (100 + 2 + StackCapture::BatchSize() - 1) / StackCapture::BatchSize();
    EXPECT_LE(warmByCount[1], warmByCount[0] + (batches - 1) * kPerBatch);
}

}  // namespace
}  // namespace brindle
