#include "PairedRounds.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "BenchSupport.h"

namespace bench {
namespace {

// A barrier for whatever number of threads the running benchmark has; only
// one benchmark runs at a time. Waiters yield rather than spin, since the
// machine may have fewer free CPUs than the benchmark has threads.
class Barrier {
  public:
    void Wait(int parties) {
        const int64_t generation = mGeneration.load(std::memory_order_acquire);
        if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == parties) {
            mArrived.store(0, std::memory_order_relaxed);
            mGeneration.fetch_add(1, std::memory_order_release);
            return;
        }
        while (mGeneration.load(std::memory_order_acquire) == generation)
            std::this_thread::yield();
    }

  private:
    std::atomic<int> mArrived{0};
    std::atomic<int64_t> mGeneration{0};
};

Barrier g_barrier;

// Wall time of one block: from the release of all threads to the moment the
// last of them has finished.
int64_t TimedBlock(const benchmark::State& state, const Workload& workload, int64_t ops) {
    WaitForAllThreads(state);
    const int64_t start = NowNs();
    workload.run(ops);
    WaitForAllThreads(state);
    return NowNs() - start;
}

}  // namespace

void WaitForAllThreads(const benchmark::State& state) {
    g_barrier.Wait(state.threads());
}

void RunPairedRounds(benchmark::State& state, const std::vector<Workload>& workloads,
                     int64_t opsPerThread) {
    std::vector<int64_t> totalNs(workloads.size(), 0);
    size_t first = 0;
    for (auto _ : state) {
        int64_t roundNs = 0;
        // Rotating which workload goes first spreads any drift within a round.
        for (size_t i = 0; i < workloads.size(); ++i) {
            const size_t which = (first + i) % workloads.size();
            const int64_t blockNs = TimedBlock(state, workloads[which], opsPerThread);
            totalNs[which] += blockNs;
            roundNs += blockNs;
        }
        first = (first + 1) % workloads.size();
        state.SetIterationTime(static_cast<double>(roundNs) * 1e-9);
    }
    WaitForAllThreads(state);
    // Counters are summed over threads: thread 0 alone reports the wall times.
    if (state.thread_index() != 0)
        return;
    const double ops = static_cast<double>(state.iterations()) * static_cast<double>(opsPerThread) *
                       state.threads();
    for (size_t i = 0; i < workloads.size(); ++i)
        state.counters[workloads[i].counter] = static_cast<double>(totalNs[i]) / ops;
}

int64_t OpsPerThread(const benchmark::State& state, int64_t opsPerBlock) {
    return std::max<int64_t>(1, opsPerBlock / state.threads());
}

}  // namespace bench
