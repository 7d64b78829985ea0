// What the benchmarks share: stage names that breach nothing, a monitor of
// their own with its worker stopped, the Android log's logger set for a
// while, and the clock and memory readings they report.

#ifndef WATCHDOGCDR_BENCH_BENCHSUPPORT_H
#define WATCHDOGCDR_BENCH_BENCHSUPPORT_H

#include <WatchDogCdr.h>
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Larger than any benchmark runs, so that no stage reaches its time-out.
constexpr int32_t kNoBreachTimeoutMs = 3600 * 1000;

// The stage that benchmark thread `index` marks. Its base name has no level-1
// row, so the level-1 threshold is the 7000 ms default and a pair breaches nothing.
std::string StageName(int index);

// `prefix` followed by `index` in at least `digits` digits: names of many
// stages that sort in the order they were made.
std::string NumberedName(const char* prefix, int64_t index, int digits);

// Begin and end marks of `name` on the monitor or on its floor (Floors.h).
template <typename Marker>
void MarkPairs(Marker& marker, const std::string& name, bool appendTid, int64_t pairs) {
    for (int64_t i = 0; i < pairs; ++i) {
        marker.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, appendTid);
        marker.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
    }
}

// Stages `prefix<n>` for n below `count`, begun and left open.
template <typename Marker>
void BeginStages(Marker& marker, const char* prefix, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        marker.SetWatchDogPoint(NumberedName(prefix, i, 7), cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs,
                                false);
}

// Monotonic nanoseconds, the clock of the monitor's stamps.
int64_t NowNs();

// The samples of the first `threads` threads, in one.
std::vector<int64_t> Merged(const std::vector<int64_t>* perThread, int threads);

// Latencies of single operations, ns: their p50, p99, p99.9 and largest, as
// the counters p50_ns<suffix>, p99_ns<suffix>, p999_ns<suffix> and max_ns<suffix>.
void ReportPercentiles(benchmark::State& state, std::vector<int64_t> samples,
                       const std::string& suffix);

// Resident set size of the process, in KiB.
long ResidentKb();

// Bytes of the heap in use, chunk overhead included, in every malloc arena.
size_t HeapInUseBytes();

// The path of scratch file `what` of this run: in $TMPDIR, else /tmp.
std::string ScratchPath(const std::string& what);

// A program run to its end by RunChild.
struct ChildRun {
    bool ok = false;  // it ran and exited with status 0
    double seconds = 0;
    // Its own peak resident size, read from /proc while it runs: the
    // ru_maxrss of a child spawned from here would hold this process's.
    long peakKb = 0;
};

// Runs `args` (the program searched in PATH) with its output to /dev/null,
// and its errors too unless `showErrors`.
ChildRun RunChild(std::vector<std::string> args, bool showErrors);

// Sets the log's logger and minimum priority while it lives, then puts back
// the host's stderr logger and the minimum priority that was set before.
class ScopedLogger {
  public:
    ScopedLogger(__android_logger_function logger, int minimumPriority);
    ~ScopedLogger();
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;

  private:
    int mPreviousMinimum;
};

// A logger that accepts every line it is given and throws it away.
void DiscardLine(const __android_logger_data* data, const char* message);

// A monitor of its own, built as GetInstance builds the process's one, with
// its worker running. The lines its construction logs (no configuration file
// in the benchmark's directory) are dropped.
std::shared_ptr<cdr::WatchDogCdr> MakeQuietMonitor();

// A monitor of its own whose worker has left its loop, so that nothing but
// the caller touches the monitor's state.
std::shared_ptr<cdr::WatchDogCdr> MakeStoppedMonitor();

// Holds a monitor's m_mutex, which the operations documented "caller holds
// m_mutex" need.
class MonitorLock {
  public:
    explicit MonitorLock(cdr::WatchDogCdr& monitor);
    ~MonitorLock();
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

  private:
    cdr::WatchDogCdr& mMonitor;
};

}  // namespace bench

#endif  // WATCHDOGCDR_BENCH_BENCHSUPPORT_H
