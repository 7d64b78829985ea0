// The worker's time-out scan, CheckTimeOutLoop, over open stages none of which
// breaches: how long it holds the monitor's lock, against the design's floor
// of a scan, and what a client marking a stage waits when the real worker
// scans.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>

#include "BenchSupport.h"
#include "Floors.h"
#include "PairedRounds.h"

namespace bench {
namespace {

// About a millisecond of scans of 1,000 stages.
constexpr int64_t kStagesPerBlock = 10000;
// The worker scans once a period (500 ms) after its last scan: a window this
// long holds at least one scan.
constexpr int64_t kWaitWindowNs = 600 * 1000000LL;

// One scan with the lock held, as the worker makes it.
void ScanOnce(cdr::WatchDogCdr& monitor) {
    MonitorLock lock(monitor);
    benchmark::DoNotOptimize(monitor.CheckTimeOutLoop());
}

void ScanOnce(DesignFloor& floor) {
    std::lock_guard<std::mutex> lock(floor.Mutex());
    benchmark::DoNotOptimize(floor.CheckTimeOutLoop());
}

template <typename Scanned>
Workload ScansOf(std::string counter, Scanned& scanned) {
    return {std::move(counter), [&scanned](int64_t scans) {
                for (int64_t i = 0; i < scans; ++i)
                    ScanOnce(scanned);
            }};
}

// Time per scan (ns) is the scan's lock hold time.
void Scan_LockHold(benchmark::State& state) {
    const int64_t stages = state.range(0);
    const auto monitor = MakeStoppedMonitor();
    DesignFloor floor;
    BeginStages(*monitor, "Open", stages);
    BeginStages(floor, "Open", stages);
    RunPairedRounds(state, {ScansOf("ns", *monitor), ScansOf("ns_floor", floor)},
                    std::max<int64_t>(1, kStagesPerBlock / stages));
}
BENCHMARK(Scan_LockHold)
    ->ArgName("stages")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime();

// The longest pair of a client that marks without pause while the monitor's
// own worker runs: the pair that meets a scan waits for all of it. The
// repetition then times one scan of the same stages itself (hold_us).
void Scan_ClientWait(benchmark::State& state) {
    const auto monitor = MakeQuietMonitor();
    BeginStages(*monitor, "Open", state.range(0));
    const std::string name = StageName(0);
    for (auto _ : state) {
        const int64_t start = NowNs();
        int64_t longest = 0;
        for (int64_t before = start, now = start; now - start < kWaitWindowNs; before = now) {
            MarkPairs(*monitor, name, false, 1);
            now = NowNs();
            longest = std::max(longest, now - before);
        }
        state.SetIterationTime(static_cast<double>(NowNs() - start) * 1e-9);
        const int64_t scanStart = NowNs();
        ScanOnce(*monitor);
        state.counters["hold_us"] = static_cast<double>(NowNs() - scanStart) * 1e-3;
        state.counters["wait_us"] = static_cast<double>(longest) * 1e-3;
    }
}
BENCHMARK(Scan_ClientWait)
    ->ArgName("stages")
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
