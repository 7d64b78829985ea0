// The begin-plus-end pair of SetWatchDogPoint on a stage that breaches
// nothing: what a capture pays on the client's thread.
//
// Each run gets a monitor of its own: level-2 thresholds stay stored under
// every name ever begun, so on a shared monitor the pair's cost would depend
// on the names that earlier runs left behind.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchSupport.h"

namespace bench {
namespace {

enum Names : int64_t { kOwnName = 0, kOneName = 1 };
constexpr int64_t kEndedNames = 10000;

std::shared_ptr<cdr::WatchDogCdr> g_monitor;

void SetUpMonitor(const benchmark::State&) {
    g_monitor = MakeQuietMonitor();
}

// As a monitor looks after many threads have marked a stage with appendTid.
void SetUpMonitorWithEndedNames(const benchmark::State& state) {
    SetUpMonitor(state);
    for (int64_t i = 0; i < state.range(2); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "EndedStage-%06lld", static_cast<long long>(i));
        g_monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, false);
        g_monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);
    }
}

void TearDownMonitor(const benchmark::State&) {
    g_monitor.reset();
}

void RunPairs(benchmark::State& state) {
    const bool ownName = state.range(0) == kOwnName;
    const bool appendTid = state.range(1) != 0;
    cdr::WatchDogCdr& monitor = *g_monitor;
    const std::string name = StageName(ownName ? state.thread_index() : 0);
    for (auto _ : state) {
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, appendTid);
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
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
    ->UseRealTime()
    ->Setup(SetUpMonitor)
    ->Teardown(TearDownMonitor);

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
    ->UseRealTime()
    ->Setup(SetUpMonitor)
    ->Teardown(TearDownMonitor);

void WatchPoint_PairAfterEndedNames(benchmark::State& state) {
    RunPairs(state);
}
BENCHMARK(WatchPoint_PairAfterEndedNames)
    ->ArgNames({"oneName", "tid", "ended"})
    ->Args({kOwnName, 0, kEndedNames})
    ->UseRealTime()
    ->Setup(SetUpMonitorWithEndedNames)
    ->Teardown(TearDownMonitor);

}  // namespace
}  // namespace bench
