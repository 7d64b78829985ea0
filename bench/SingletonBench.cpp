// GetInstance once the monitor exists: what every client call pays to reach it.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace bench {
namespace {

void Singleton_GetInstance(benchmark::State& state) {
    cdr::WatchDogCdr::GetInstance();  // creates the monitor if no benchmark did yet
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr::WatchDogCdr::GetInstance());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Singleton_GetInstance)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace bench
