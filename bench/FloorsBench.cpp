// Floors that the library's costs are compared with, measured in the same run:
// the clock alone, what the design cannot avoid, what a lock-free design
// would cost, and the copy of a shared pointer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kMaxThreads = 16;

// The two stamps of a pair.
void Floor_TwoClockReads(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(NowNs());
        benchmark::DoNotOptimize(NowNs());
    }
}
BENCHMARK(Floor_TwoClockReads);

// One lock, the two stamps, and the stage entered in and dropped from three
// maps keyed by its full name: the design's monitor state without its logic.
struct DesignState {
    std::mutex mutex;
    std::map<std::string, int32_t> thresholds;
    std::map<std::string, int64_t> openStages;
    std::map<std::string, int32_t> threadIds;
};

DesignState g_design;

void Floor_Design(benchmark::State& state) {
    const std::string base = StageName(state.thread_index());
    const std::string key = state.range(0) != 0 ? WithThreadIdSuffix(base) : base;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(g_design.mutex);
        const int64_t begin = NowNs();
        g_design.thresholds.emplace(key, kNoBreachTimeoutMs);
        g_design.openStages.emplace(key, begin);
        g_design.threadIds.emplace(key, 0);
        benchmark::DoNotOptimize(NowNs() - begin);
        g_design.thresholds.erase(key);
        g_design.openStages.erase(key);
        g_design.threadIds.erase(key);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Floor_Design)->ArgName("tid")->Arg(0)->Arg(1)->ThreadRange(1, kMaxThreads)->UseRealTime();

// Each thread writes the stamps of its stage into a slot of its own.
struct alignas(64) StageSlot {
    std::atomic<int64_t> begin{0};
    std::atomic<int64_t> end{0};
};

StageSlot g_slots[kMaxThreads];

void Floor_Ideal(benchmark::State& state) {
    StageSlot& slot = g_slots[state.thread_index()];
    for (auto _ : state) {
        slot.begin.store(NowNs(), std::memory_order_relaxed);
        slot.end.store(NowNs(), std::memory_order_relaxed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Floor_Ideal)->ThreadRange(1, kMaxThreads)->UseRealTime();

// Handing out shared ownership of one object: a reference count up and down.
const std::shared_ptr<int> g_shared = std::make_shared<int>(0);

void Floor_SharedPtrCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<int> copy = g_shared;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Floor_SharedPtrCopy)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace bench
