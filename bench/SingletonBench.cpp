// GetInstance once the monitor exists: what every client call pays to reach
// it, in alternating blocks with its floor, the copy of a shared pointer.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Floors.h"
#include "PairedRounds.h"

namespace bench {
namespace {

constexpr int64_t kCallsPerBlock = 20000;

void Singleton_GetInstance(benchmark::State& state) {
    cdr::WatchDogCdr::GetInstance();  // creates the monitor if no benchmark did yet
    const Workload getInstance{"ns", [](int64_t calls) {
                                   for (int64_t i = 0; i < calls; ++i)
                                       benchmark::DoNotOptimize(cdr::WatchDogCdr::GetInstance());
                               }};
    const Workload copy{"ns_floor", [](int64_t copies) {
                            for (int64_t i = 0; i < copies; ++i)
                                CopySharedPointer();
                        }};
    RunPairedRounds(state, {getInstance, copy}, OpsPerThread(state, kCallsPerBlock));
}
BENCHMARK(Singleton_GetInstance)->Threads(1)->Threads(8)->UseManualTime();

}  // namespace
}  // namespace bench
