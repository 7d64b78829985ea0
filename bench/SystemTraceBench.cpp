// Stages in the system trace: a pair of either interface with tracing on
// against the same pair with tracing off followed by the two lines tracing
// writes, written by hand to trace_marker (and against each alone), in the
// same rounds. Tracing is switched as a user switches it: the property, which
// RegisterStage reads again. Without a writable trace_marker the row is
// skipped.

#include <FastStage.h>
#include <benchmark/benchmark.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "PairedRounds.h"

namespace bench {
namespace {

constexpr int64_t kPairsPerBlock = 1000;
constexpr char kTraceProperty[] = "vendor.camera.WatchDogCdr.Trace";

// Sets tracing for the pairs that follow.
void SetTracing(bool on, const std::string& name) {
    property_set(kTraceProperty, on ? "true" : "false");
    cdr::RegisterStage(name, kNoBreachTimeoutMs);
}

// The two lines a traced pair writes, written by hand to trace_marker.
class TraceLines {
  public:
    TraceLines(int fd, const std::string& name)
        : mFd(fd),
          mBegin("B|" + std::to_string(getpid()) + "|" + name),
          mEnd("E|" + std::to_string(getpid())) {}
    void Write() const {
        benchmark::DoNotOptimize(write(mFd, mBegin.data(), mBegin.size()));
        benchmark::DoNotOptimize(write(mFd, mEnd.data(), mEnd.size()));
    }

  private:
    int mFd;
    std::string mBegin;
    std::string mEnd;
};

// Fast pairs, traced or not, and with `lines` written after each when given:
// the floor of a traced pair is an untraced one plus its writes.
Workload FastPairs(std::string counter, bool traced, const std::string& name,
                   const TraceLines* lines = nullptr) {
    return {std::move(counter), [traced, name, lines](int64_t pairs) {
                SetTracing(traced, name);
                const cdr::StageKey key = cdr::RegisterStage(name, kNoBreachTimeoutMs);
                for (int64_t i = 0; i < pairs; ++i) {
                    { cdr::FastStage stage(key); }
                    if (lines != nullptr)
                        lines->Write();
                }
            }};
}

Workload MonitorPairs(std::string counter, bool traced, const std::string& name,
                      cdr::WatchDogCdr& monitor, const TraceLines* lines = nullptr) {
    return {std::move(counter), [traced, name, &monitor, lines](int64_t pairs) {
                SetTracing(traced, name);
                for (int64_t i = 0; i < pairs; ++i) {
                    MarkPairs(monitor, name, true, 1);
                    if (lines != nullptr)
                        lines->Write();
                }
            }};
}

Workload Writes(const TraceLines& lines) {
    return {"ns_write", [&lines](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i)
                    lines.Write();
            }};
}

void SystemTrace_Pair(benchmark::State& state) {
    const int fd = open("/sys/kernel/tracing/trace_marker", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no writable /sys/kernel/tracing/trace_marker");
        for (auto _ : state) {
        }
        return;
    }
    const std::string name = StageName(0);
    const std::shared_ptr<cdr::WatchDogCdr> monitor = MakeQuietMonitor();
    const TraceLines fastLines(fd, name);
    const TraceLines pairLines(fd, name + "-" + std::to_string(gettid()));
    RunPairedRounds(
        state,
        {FastPairs("ns_fast_on", true, name), FastPairs("ns_fast", false, name),
         FastPairs("ns_fast_write", false, name, &fastLines),
         MonitorPairs("ns_pair_on", true, name, *monitor),
         MonitorPairs("ns_pair", false, name, *monitor),
         MonitorPairs("ns_pair_write", false, name, *monitor, &pairLines), Writes(fastLines)},
        kPairsPerBlock);
    SetTracing(false, name);
    close(fd);
    // What tracing adds to each kind of pair, per pair.
    state.counters["ns_fast_added"] = state.counters["ns_fast_on"] - state.counters["ns_fast"];
    state.counters["ns_pair_added"] = state.counters["ns_pair_on"] - state.counters["ns_pair"];
}
BENCHMARK(SystemTrace_Pair)->UseManualTime();

}  // namespace
}  // namespace bench
