// The begin-plus-end pair of SetWatchDogPoint on the process-wide monitor, on
// a stage that breaches nothing: what a capture pays on the client's thread.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace bench {
namespace {

enum Names : int64_t { kOwnName = 0, kOneName = 1 };

void RunPairs(benchmark::State& state) {
    const bool ownName = state.range(0) == kOwnName;
    const bool appendTid = state.range(1) != 0;
    const auto monitor = cdr::WatchDogCdr::GetInstance();
    const std::string name = StageName(ownName ? state.thread_index() : 0);
    for (auto _ : state) {
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, appendTid);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
    }
    state.SetItemsProcessed(state.iterations());
}

// The log's default minimum drops the debug lines before they are formatted.
void WatchPoint_Pair(benchmark::State& state) {
    RunPairs(state);
}
BENCHMARK(WatchPoint_Pair)
    ->ArgNames({"oneName", "tid"})
    ->ArgsProduct({{kOwnName, kOneName}, {0, 1}})
    ->ThreadRange(1, 16)
    ->UseRealTime();

// Debug logging on: every line is formatted and handed to a logger that drops it.
void WatchPoint_PairDebugOn(benchmark::State& state) {
    std::unique_ptr<ScopedLogger> logger;
    // The loop starts and ends on a barrier of all threads: one thread may set
    // the logger for all of them.
    if (state.thread_index() == 0)
        logger = std::make_unique<ScopedLogger>(DiscardLine, ANDROID_LOG_DEBUG);
    RunPairs(state);
}
BENCHMARK(WatchPoint_PairDebugOn)
    ->ArgNames({"oneName", "tid"})
    ->ArgsProduct({{kOwnName}, {0, 1}})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
}  // namespace bench
