// A long-running host marks the same stages millions of times; the monitor's
// resident memory must not grow with the number of marks.

#include <WatchDogCdr.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "BuildScale.h"

#ifdef WATCHDOGCDR_TEST_ADDRESS_SANITIZER
// AddressSanitizer holds freed blocks back (256 MB by default) to catch uses
// after free; resident memory would grow until that quarantine is full. A
// small one keeps the measurement about the library's memory.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=1";
}
#endif

namespace reliability {
namespace {

constexpr int32_t kLongTimeoutMs = 60000;
// Far more than allocator noise, far less than one leaked allocation (a few
// dozen bytes at least) per mark would add over the run.
constexpr long kMarginBytes = 16L << 20;

const char* const kNames[] = {
    "GolemTask",        "Plugin:Heron",       "Stage-A",  "AtriumClkPhoto",
    "GolemIspPostProc", "AtriumProcessAsset", "Unlisted", "-"};

long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Pairs on a fixed set of names, with and without the thread-id suffix; now
// and then an end mark that finds nothing and the special end mark.
void MarkPairs(cdr::WatchDogCdr& monitor, long pairs) {
    for (long i = 0; i < pairs; ++i) {
        const char* name = kNames[i % std::size(kNames)];
        const bool appendTid = (i / std::size(kNames)) % 2 == 1;
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kLongTimeoutMs, appendTid);
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
        if (i % 1000 == 0) {
            monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
            monitor.SetWatchDogPoint("AtriumClkPhoto", cdr::WATCHDOG_END, 0, false);
        }
    }
}

TEST(ReliabilityMemoryTest, ResidentMemoryStaysFlatOverMillionsOfPairs) {
    // As in production: debug lines are dropped before they are formatted.
    __android_log_set_minimum_priority(ANDROID_LOG_INFO);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    const long pairs = Scaled("WATCHDOGCDR_MEMORY_PAIRS", 3000000, 600000);

    MarkPairs(*monitor, pairs / 10);  // allocator pools and the maps' nodes settle
    const long warm = ResidentBytes();
    ASSERT_GT(warm, 0);
    MarkPairs(*monitor, pairs);
    const long end = ResidentBytes();

    std::cout << pairs << " pairs: resident " << warm / 1024 << " KiB after warm-up, " << end / 1024
              << " KiB at the end\n";
    EXPECT_LT(end - warm, kMarginBytes);
}

}  // namespace
}  // namespace reliability
