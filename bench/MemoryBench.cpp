// Memory: the heap an open stage holds, and the resident size of the process
// over a million pairs on a fixed set of names, which must not grow with them.
// Each runs once; the counters are the result, not the time.

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kOpenStages = 10000;
constexpr int kFixedNames = 16;
constexpr int64_t kFirstPairs = 100000;
constexpr int64_t kAllPairs = 1000000;

std::vector<std::string> MemoryStageNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(NumberedName("MemStage", i, 5));
    return names;
}

double PerStage(size_t from, size_t to) {
    return (static_cast<double>(to) - static_cast<double>(from)) / kOpenStages;
}

// Also what an ended stage leaves behind: its level-2 threshold stays stored
// under its full name.
void Memory_BytesPerStage(benchmark::State& state) {
    const bool appendTid = state.range(0) != 0;
    const auto monitor = MakeStoppedMonitor();
    const std::vector<std::string> names = MemoryStageNames(kOpenStages);
    for (auto _ : state) {
        const size_t before = HeapInUseBytes();
        for (const std::string& name : names)
            monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, appendTid);
        const size_t open = HeapInUseBytes();
        for (const std::string& name : names)
            monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
        const size_t ended = HeapInUseBytes();
        state.counters["open_bytes"] = PerStage(before, open);
        state.counters["ended_bytes"] = PerStage(before, ended);
    }
}
BENCHMARK(Memory_BytesPerStage)->ArgName("tid")->Arg(0)->Arg(1)->Iterations(1);

void RunPairs(cdr::WatchDogCdr& monitor, const std::vector<std::string>& names, int64_t pairs) {
    for (int64_t i = 0; i < pairs; ++i) {
        const std::string& name = names[i % names.size()];
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, true);
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, true);
    }
}

void Memory_ResidentOverPairs(benchmark::State& state) {
    const auto monitor = cdr::WatchDogCdr::GetInstance();
    std::vector<std::string> names;
    for (int i = 0; i < kFixedNames; ++i)
        names.push_back(StageName(i));
    for (auto _ : state) {
        const long startKb = ResidentKb();
        RunPairs(*monitor, names, kFirstPairs);
        const long firstKb = ResidentKb();
        const size_t firstHeap = HeapInUseBytes();
        RunPairs(*monitor, names, kAllPairs - kFirstPairs);
        state.counters["rss_start_kb"] = static_cast<double>(startKb);
        state.counters["rss_100k_kb"] = static_cast<double>(firstKb);
        state.counters["rss_1M_kb"] = static_cast<double>(ResidentKb());
        state.counters["heap_growth_bytes"] =
            static_cast<double>(HeapInUseBytes()) - static_cast<double>(firstHeap);
    }
}
BENCHMARK(Memory_ResidentOverPairs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
