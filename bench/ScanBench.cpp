// The worker's time-out scan, CheckTimeOutLoop, over open stages none of which
// breaches: how long it holds the monitor's lock, and what a watch point that
// arrives during a scan waits.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "BenchSupport.h"

namespace bench {
namespace {

std::string ScanStageName(int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "ScanStage%05lld", static_cast<long long>(index));
    return name;
}

std::shared_ptr<cdr::WatchDogCdr> MonitorWithOpenStages(int64_t count) {
    auto monitor = MakeStoppedMonitor();
    for (int64_t i = 0; i < count; ++i)
        monitor->SetWatchDogPoint(ScanStageName(i), cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, false);
    return monitor;
}

// Time per scan is the scan's lock hold time.
void Scan_LockHold(benchmark::State& state) {
    const auto monitor = MonitorWithOpenStages(state.range(0));
    for (auto _ : state) {
        MonitorLock lock(*monitor);
        if (monitor->CheckTimeOutLoop()) {
            state.SkipWithError("a stage breached");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Scan_LockHold)->ArgName("stages")->Arg(10)->Arg(100)->Arg(1000);

// Runs one scan on its own thread whenever asked, and says when it holds the lock.
class ScanOnRequest {
  public:
    explicit ScanOnRequest(cdr::WatchDogCdr& monitor)
        : mMonitor(monitor), mThread([this] { Serve(); }) {}
    ~ScanOnRequest() {
        mQuit.store(true, std::memory_order_release);
        mThread.join();
    }
    ScanOnRequest(const ScanOnRequest&) = delete;
    ScanOnRequest& operator=(const ScanOnRequest&) = delete;

    // Returns once the scan holds the lock; the caller's next watch point waits for it.
    void StartScan() {
        const int64_t round = mRequested.fetch_add(1, std::memory_order_acq_rel) + 1;
        while (mLocked.load(std::memory_order_acquire) != round)
            std::this_thread::yield();
    }

  private:
    void Serve() {
        int64_t served = 0;
        while (!mQuit.load(std::memory_order_acquire)) {
            if (mRequested.load(std::memory_order_acquire) == served) {
                std::this_thread::yield();
                continue;
            }
            MonitorLock lock(mMonitor);
            mLocked.store(++served, std::memory_order_release);
            mMonitor.CheckTimeOutLoop();
        }
    }

    cdr::WatchDogCdr& mMonitor;
    std::atomic<bool> mQuit{false};
    std::atomic<int64_t> mRequested{0};
    std::atomic<int64_t> mLocked{0};
    std::thread mThread;
};

// A pair whose begin mark comes right after a scan took the lock.
void Scan_PairDuringScan(benchmark::State& state) {
    const auto monitor = MonitorWithOpenStages(state.range(0));
    ScanOnRequest scanner(*monitor);
    const std::string name = StageName(0);
    for (auto _ : state) {
        scanner.StartScan();
        const int64_t start = NowNs();
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, kNoBreachTimeoutMs, false);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);
        state.SetIterationTime(static_cast<double>(NowNs() - start) * 1e-9);
    }
}
BENCHMARK(Scan_PairDuringScan)->ArgName("stages")->Arg(1000)->UseManualTime();

}  // namespace
}  // namespace bench
