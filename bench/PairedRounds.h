// Runs a measurement and the floors it is compared with in alternating blocks
// within one benchmark repetition, on all of the benchmark's threads at once.
//
// On a machine shared with other jobs the load changes from one second to the
// next; two benchmarks run one after the other see different loads, and the
// ratio of their medians moves with it. Blocks of a millisecond or so, taken
// in turn and in a rotating order, see the same load, so the ratio of their
// sums holds within one repetition.
//
// Each workload is given a counter name; after the repetition the counter
// holds the workload's wall time per operation in ns, over all threads'
// operations (so at N threads it is the inverse of the aggregate throughput).

#ifndef WATCHDOGCDR_BENCH_PAIREDROUNDS_H
#define WATCHDOGCDR_BENCH_PAIREDROUNDS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Workload {
    std::string counter;
    // Runs `ops` operations on the calling thread.
    std::function<void(int64_t ops)> run;
};

// Holds all of a benchmark's threads until each has arrived.
void WaitForAllThreads(const benchmark::State& state);

// To be called on every thread of a benchmark registered with UseManualTime().
// Every thread runs `opsPerThread` operations of each workload per block; the
// first workload is the measurement, the others its floors. Each benchmark
// iteration is one round: one block of every workload. Returns once every
// thread has finished, so that thread 0 may read what the others recorded.
void RunPairedRounds(benchmark::State& state, const std::vector<Workload>& workloads,
                     int64_t opsPerThread);

// A block that takes about a millisecond on one thread whatever the thread
// count: `opsPerBlock` operations shared out among the benchmark's threads.
int64_t OpsPerThread(const benchmark::State& state, int64_t opsPerBlock);

}  // namespace bench

#endif  // WATCHDOGCDR_BENCH_PAIREDROUNDS_H
