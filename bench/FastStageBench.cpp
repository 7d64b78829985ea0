// Fast stages (FastStage.h): a pair on the client's thread against the
// lock-free slot of Floors.h, at one thread and at many (each thread its own
// stage), the latency of one pair, and the worker's scan of many open fast
// stages on many threads, how long it holds the monitor's lock.

#include <FastStage.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Floors.h"
#include "PairedRounds.h"

namespace bench {
namespace {

constexpr int64_t kPairsPerBlock = 20000;
constexpr int kMaxThreads = 16;

// Registers `name`; the process-wide monitor that it makes logs nothing.
cdr::StageKey QuietlyRegistered(const std::string& name) {
    ScopedLogger quiet(DiscardLine, ANDROID_LOG_INFO);
    return cdr::RegisterStage(name, kNoBreachTimeoutMs);
}

const cdr::StageKey& PairKey() {
    static const cdr::StageKey key = QuietlyRegistered(StageName(0));
    return key;
}

Workload FastPairs(const cdr::StageKey& key) {
    return {"ns", [&key](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i) {
                    cdr::FastStage stage(key);
                }
            }};
}

void FastStage_Pair(benchmark::State& state) {
    RunPairedRounds(state,
                    {FastPairs(PairKey()), LockFreePairs(state.thread_index()), ClockPairs()},
                    OpsPerThread(state, kPairsPerBlock));
}
BENCHMARK(FastStage_Pair)->ThreadRange(1, kMaxThreads)->UseManualTime();

// Each pair timed on its own; the two clock reads around it are in the
// pair's and the slot's samples alike.
std::vector<int64_t> g_pairSamples[kMaxThreads];
std::vector<int64_t> g_slotSamples[kMaxThreads];

template <typename Pair>
Workload Timed(std::string counter, std::vector<int64_t>& samples, Pair pair) {
    return {std::move(counter), [&samples, pair](int64_t pairs) {
                for (int64_t i = 0; i < pairs; ++i) {
                    const int64_t start = NowNs();
                    pair();
                    samples.push_back(NowNs() - start);
                }
            }};
}

void FastStage_PairLatency(benchmark::State& state) {
    const int index = state.thread_index();
    g_pairSamples[index].clear();
    g_slotSamples[index].clear();
    const cdr::StageKey& key = PairKey();
    RunPairedRounds(state,
                    {Timed("ns", g_pairSamples[index], [&key] { cdr::FastStage stage(key); }),
                     Timed("ns_lockfree", g_slotSamples[index],
                           [index] {
                               LockFreeMark(index);
                               LockFreeMark(index);
                           })},
                    OpsPerThread(state, kPairsPerBlock));
    if (index != 0)
        return;
    ReportPercentiles(state, Merged(g_pairSamples, state.threads()), "");
    ReportPercentiles(state, Merged(g_slotSamples, state.threads()), "_lockfree");
}
BENCHMARK(FastStage_PairLatency)->Threads(8)->UseManualTime();

// Threads that each hold `perThread` fast stages open until destroyed.
class ParkedStages {
  public:
    ParkedStages(int threads, int perThread) {
        const cdr::StageKey key = QuietlyRegistered("Open");
        for (int t = 0; t < threads; ++t) {
            mThreads.emplace_back([this, key, perThread] {
                std::vector<std::unique_ptr<cdr::FastStage>> open;
                for (int i = 0; i < perThread; ++i)
                    open.push_back(std::make_unique<cdr::FastStage>(key));
                std::unique_lock<std::mutex> lock(mMutex);
                ++mParked;
                mChanged.notify_all();
                mChanged.wait(lock, [this] { return mReleased; });
            });
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mParked == threads; });
    }
    ~ParkedStages() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReleased = true;
        }
        mChanged.notify_all();
        for (std::thread& thread : mThreads)
            thread.join();
    }
    ParkedStages(const ParkedStages&) = delete;
    ParkedStages& operator=(const ParkedStages&) = delete;

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mParked = 0;
    bool mReleased = false;
    std::vector<std::thread> mThreads;
};

// The process-wide monitor's scan, which reads the fast stages, against the
// design floor's scan of as many stages of the monitor's own.
void FastStage_ScanLockHold(benchmark::State& state) {
    constexpr int kThreads = 100;
    const int perThread = static_cast<int>(state.range(0)) / kThreads;
    const ParkedStages parked(kThreads, perThread);
    const std::shared_ptr<cdr::WatchDogCdr> monitor = cdr::WatchDogCdr::GetInstance();
    DesignFloor floor;
    BeginStages(floor, "Open", state.range(0));
    const Workload scans{"ns", [&monitor](int64_t count) {
                             for (int64_t i = 0; i < count; ++i) {
                                 MonitorLock lock(*monitor);
                                 benchmark::DoNotOptimize(monitor->CheckTimeOutLoop());
                             }
                         }};
    const Workload floorScans{"ns_floor", [&floor](int64_t count) {
                                  for (int64_t i = 0; i < count; ++i) {
                                      std::lock_guard<std::mutex> lock(floor.Mutex());
                                      benchmark::DoNotOptimize(floor.CheckTimeOutLoop());
                                  }
                              }};
    RunPairedRounds(state, {scans, floorScans}, 1);
}
BENCHMARK(FastStage_ScanLockHold)->ArgName("open")->Arg(10000)->UseManualTime();

}  // namespace
}  // namespace bench
