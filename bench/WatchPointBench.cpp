// The begin-plus-end pair of SetWatchDogPoint on a stage that breaches
// nothing, what a capture pays on the client's thread, each repetition in
// alternating blocks with the floors it is divided by (PairedRounds.h):
// ns_floor, the design's floor (Floors.h); ns_lockfree, a lock-free design's
// two marks; ns_clock, the two clock reads alone.
//
// Each run gets a monitor and a floor of its own: level-2 thresholds stay
// stored under every name ever begun, so on a shared monitor the pair's cost
// would depend on the names that earlier runs left behind. The rows with
// many open stages or many kept names build that state once and compare with
// a floor in the same state (and with a fresh monitor, ns_fresh).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Floors.h"
#include "PairedRounds.h"

namespace bench {
namespace {

// About a millisecond of pairs on one thread.
constexpr int64_t kPairsPerBlock = 2000;
constexpr int kMaxThreads = 16;
constexpr int64_t kOpenStages = 100000;
constexpr int64_t kKeptNames = 1000000;

std::shared_ptr<cdr::WatchDogCdr> g_monitor;
std::unique_ptr<DesignFloor> g_floor;

void SetUpMonitorAndFloor(const benchmark::State&) {
    g_monitor = MakeQuietMonitor();
    g_floor = std::make_unique<DesignFloor>();
}

void TearDownMonitorAndFloor(const benchmark::State&) {
    g_monitor.reset();
    g_floor.reset();
}

template <typename Marker>
Workload PairsOf(std::string counter, Marker& marker, const std::string& name, bool appendTid) {
    return {std::move(counter), [&marker, name, appendTid](int64_t pairs) {
                MarkPairs(marker, name, appendTid, pairs);
            }};
}

// Each thread marks a stage of its own name.
void WatchPoint_Pair(benchmark::State& state) {
    const bool appendTid = state.range(0) != 0;
    const std::string name = StageName(state.thread_index());
    RunPairedRounds(
        state,
        {PairsOf("ns", *g_monitor, name, appendTid), PairsOf("ns_floor", *g_floor, name, appendTid),
         LockFreePairs(state.thread_index()), ClockPairs()},
        OpsPerThread(state, kPairsPerBlock));
}
BENCHMARK(WatchPoint_Pair)
    ->ArgName("tid")
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, kMaxThreads)
    ->UseManualTime()
    ->Setup(SetUpMonitorAndFloor)
    ->Teardown(TearDownMonitorAndFloor);

// Debug logging on: every line is formatted and handed to a logger that drops
// it. The floor logs nothing.
void WatchPoint_PairDebugOn(benchmark::State& state) {
    const bool appendTid = state.range(0) != 0;
    const std::string name = StageName(state.thread_index());
    std::unique_ptr<ScopedLogger> logger;
    // The rounds begin and end on a barrier of all threads: one thread may set
    // the logger for all of them.
    if (state.thread_index() == 0)
        logger = std::make_unique<ScopedLogger>(DiscardLine, ANDROID_LOG_DEBUG);
    RunPairedRounds(state,
                    {PairsOf("ns", *g_monitor, name, appendTid),
                     PairsOf("ns_floor", *g_floor, name, appendTid)},
                    OpsPerThread(state, kPairsPerBlock));
}
BENCHMARK(WatchPoint_PairDebugOn)
    ->ArgName("tid")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseManualTime()
    ->Setup(SetUpMonitorAndFloor)
    ->Teardown(TearDownMonitorAndFloor);

// A monitor and a floor brought into the same state, built once per process.
struct Crowded {
    explicit Crowded(std::shared_ptr<cdr::WatchDogCdr> crowdedMonitor)
        : monitor(std::move(crowdedMonitor)) {}
    std::shared_ptr<cdr::WatchDogCdr> monitor;
    DesignFloor floor;
};

// Stages left open on a monitor whose worker is stopped: its scans of them
// (the Scan rows) would otherwise fall into some of the pairs.
std::unique_ptr<Crowded> BuildWithOpenStages() {
    auto built = std::make_unique<Crowded>(MakeStoppedMonitor());
    BeginStages(*built->monitor, "Open", kOpenStages);
    BeginStages(built->floor, "Open", kOpenStages);
    return built;
}

// As a monitor looks after many threads have marked stages with appendTid:
// each name's level-2 threshold stays stored.
std::unique_ptr<Crowded> BuildWithKeptNames() {
    auto built = std::make_unique<Crowded>(MakeQuietMonitor());
    for (int64_t i = 0; i < kKeptNames; ++i) {
        const std::string name = NumberedName("Kept", i, 7);
        MarkPairs(*built->monitor, name, false, 1);
        MarkPairs(built->floor, name, false, 1);
    }
    return built;
}

void RunCrowdedPairs(benchmark::State& state, Crowded& crowded) {
    const std::string name = StageName(0);
    RunPairedRounds(state,
                    {PairsOf("ns", *crowded.monitor, name, false),
                     PairsOf("ns_floor", crowded.floor, name, false),
                     PairsOf("ns_fresh", *g_monitor, name, false)},
                    kPairsPerBlock);
}

void WatchPoint_PairWithOpenStages(benchmark::State& state) {
    static const std::unique_ptr<Crowded> crowded = BuildWithOpenStages();
    RunCrowdedPairs(state, *crowded);
}
BENCHMARK(WatchPoint_PairWithOpenStages)
    ->ArgName("open")
    ->Arg(kOpenStages)
    ->UseManualTime()
    ->Setup(SetUpMonitorAndFloor)
    ->Teardown(TearDownMonitorAndFloor);

void WatchPoint_PairWithKeptNames(benchmark::State& state) {
    static const std::unique_ptr<Crowded> crowded = BuildWithKeptNames();
    RunCrowdedPairs(state, *crowded);
}
BENCHMARK(WatchPoint_PairWithKeptNames)
    ->ArgName("kept")
    ->Arg(kKeptNames)
    ->UseManualTime()
    ->Setup(SetUpMonitorAndFloor)
    ->Teardown(TearDownMonitorAndFloor);

// Each pair timed on its own; the two clock reads around it are in the pair's
// and the floor's samples alike.
using Samples = std::vector<int64_t>;

Samples g_pairSamples[kMaxThreads];
Samples g_floorSamples[kMaxThreads];

template <typename Marker>
Workload TimedPairsOf(std::string counter, Marker& marker, const std::string& name,
                      Samples& samples) {
    return {std::move(counter), [&marker, name, &samples](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i) {
                    const int64_t start = NowNs();
                    MarkPairs(marker, name, false, 1);
                    samples.push_back(NowNs() - start);
                }
            }};
}

void WatchPoint_PairLatency(benchmark::State& state) {
    const int index = state.thread_index();
    const std::string name = StageName(index);
    g_pairSamples[index].clear();
    g_floorSamples[index].clear();
    RunPairedRounds(state,
                    {TimedPairsOf("ns", *g_monitor, name, g_pairSamples[index]),
                     TimedPairsOf("ns_floor", *g_floor, name, g_floorSamples[index])},
                    OpsPerThread(state, kPairsPerBlock));
    if (index != 0)
        return;
    ReportPercentiles(state, Merged(g_pairSamples, state.threads()), "");
    ReportPercentiles(state, Merged(g_floorSamples, state.threads()), "_floor");
}
BENCHMARK(WatchPoint_PairLatency)
    ->Threads(8)
    ->UseManualTime()
    ->Setup(SetUpMonitorAndFloor)
    ->Teardown(TearDownMonitorAndFloor);

}  // namespace
}  // namespace bench
