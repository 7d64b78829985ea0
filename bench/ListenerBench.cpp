// The stage listeners and notes (StageListener.h): a note set and cleared
// against a clock read; a pair with a listener added against the design
// floor (compare with the watch-point pair's own ratio); and the time from a
// breach's dispatch to its listener. Last in the run: a listener, once
// added, stays added for the process.

#include <StageListener.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Floors.h"
#include "PairedRounds.h"

namespace bench {
namespace {

constexpr int64_t kNotesPerBlock = 20000;
constexpr int64_t kPairsPerBlock = 1000;
constexpr int kBreaches = 1000;

Workload Notes() {
    return {"ns_note", [](int64_t notes) {
                for (int64_t i = 0; i < notes; ++i) {
                    cdr::ScopedStageNote note("camera", "0");
                    benchmark::ClobberMemory();
                }
            }};
}

void Listener_NoteSetClear(benchmark::State& state) {
    { cdr::ScopedStageNote first("first", "claims the thread's record"); }
    RunPairedRounds(state, {Notes(), ClockPairs()}, kNotesPerBlock);
}
BENCHMARK(Listener_NoteSetClear)->UseManualTime();

void Listener_PairWithListener(benchmark::State& state) {
    const std::shared_ptr<cdr::WatchDogCdr> monitor = MakeQuietMonitor();
    DesignFloor floor;
    const int id = cdr::AddStageListener([](const cdr::StageEvent&) {});
    const std::string name = StageName(0);
    RunPairedRounds(state,
                    {{"ns", [&](int64_t pairs) { MarkPairs(*monitor, name, false, pairs); }},
                     {"ns_floor", [&](int64_t pairs) { MarkPairs(floor, name, false, pairs); }}},
                    kPairsPerBlock);
    cdr::RemoveStageListener(id);
}
BENCHMARK(Listener_PairWithListener)->UseManualTime();

// One breach at a time, each dispatched as an end mark's is, timed from
// just before its dispatch to its listener's call.
void Listener_BreachLatency(benchmark::State& state) {
    const std::shared_ptr<cdr::WatchDogCdr> monitor = MakeStoppedMonitor();
    // After the monitor is made, whose own quiet logger puts the stderr one back.
    ScopedLogger quiet(DiscardLine, ANDROID_LOG_VERBOSE);
    std::atomic<int64_t> heardNs{0};
    const int id = cdr::AddStageListener(
        [&](const cdr::StageEvent&) { heardNs.store(NowNs(), std::memory_order_release); });
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        const int64_t start = NowNs();
        for (int i = 0; i < kBreaches; ++i) {
            heardNs.store(0, std::memory_order_relaxed);
            const int64_t dispatched = NowNs();
            monitor->LockMonitor(false);
            monitor->m_timeoutList.push_front({cdr::THRESHOLD_LV1, "BannerSerialize", 250, 200});
            monitor->ProcessTimeoutEvent();
            monitor->UnlockMonitor();
            int64_t heard = 0;
            while ((heard = heardNs.load(std::memory_order_acquire)) == 0)
                std::this_thread::yield();
            latencies.push_back(heard - dispatched);
        }
        state.SetIterationTime(static_cast<double>(NowNs() - start) * 1e-9);
    }
    cdr::RemoveStageListener(id);
    ReportPercentiles(state, std::move(latencies), "");
}
BENCHMARK(Listener_BreachLatency)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace bench
