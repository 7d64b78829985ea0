// The watchdog service's all-thread backtrace dump, driven as the library
// drives it: a one-second timer with the dump flag. Its wall time runs from
// the service's "expire" line to the dump's last line. Beside it, the
// one-thread sample the monitor's scan asks for a slow stage, from the
// request to the sample's last line.
//
// The threads of the process record their largest gap between two clock
// reads: a gap that overlaps the dump is how long the dump held that thread
// (to within one tick), a gap outside it is the floor of that measurement.
// They do it parked (a short sleep per tick), inside malloc (allocating and
// freeing in a loop) or spinning (one per CPU and more, saturating them). A
// thousand threads ticking every millisecond would saturate the machine by
// themselves, so the largest dump is of idle threads, blocked in a read until
// the end (as threads waiting on a driver or a binder call are); their hold is
// the one the dump measures itself (the longest answer).

#include <benchmark/benchmark.h>
#include <brindle.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace bench {

// A thread's largest gaps between two clock reads, in ns.
struct alignas(64) GapRecord {
    std::atomic<int64_t> duringDump{0};
    std::atomic<int64_t> outsideDump{0};
    std::atomic<pid_t> tid{0};
};

enum class Activity { kIdle, kParked, kAllocating, kSpinning };

// The function the threads sit in, exported so that the dump names it.
// `idleFd` is the read end of a pipe whose write end is closed at the end.
__attribute__((noinline, visibility("default"))) void WorkInKnownFunction(
    GapRecord& record, Activity activity, const std::atomic<bool>& quit, int idleFd);

namespace {

using namespace std::chrono_literals;

constexpr char kKnownFunctionName[] = "WorkInKnownFunction";
constexpr char kTimerName[] = "bench-dump";
constexpr long kTickNs = 1000000;
constexpr auto kDumpDeadline = 30s;
// Lets threads released at the end of a dump record their gap before it is read.
constexpr auto kSettle = 50ms;

// What the service's lines tell about the dump in progress; written on the
// service's thread by the logger, read once the timer's callback has run.
struct DumpWindow {
    std::atomic<int64_t> expireNs{0};
    std::atomic<int64_t> endNs{0};
    std::atomic<long> reportedHoldUs{0};
    std::mutex lock;
    std::set<long> inKnownFunction;  // tids whose stack names it, folded ones too
};

DumpWindow g_window;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

long FieldOf(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    return at == nullptr ? -1 : std::strtol(at + std::strlen(key), nullptr, 10);
}

void WatchDumpLines(const __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0 || message == nullptr)
        return;
    const int64_t now = NowNs();
    if (StartsWith(message, "expire id=")) {
        g_window.expireNs.store(now, std::memory_order_release);
    } else if (StartsWith(message, "dump frame ") || StartsWith(message, "sample frame ")) {
        if (std::strstr(message, kKnownFunctionName) != nullptr) {
            std::lock_guard<std::mutex> lock(g_window.lock);
            g_window.inKnownFunction.insert(FieldOf(message, " tid="));
        }
    } else if (StartsWith(message, "dump same ")) {
        std::lock_guard<std::mutex> lock(g_window.lock);
        if (g_window.inKnownFunction.count(FieldOf(message, " as=")) != 0)
            g_window.inKnownFunction.insert(FieldOf(message, " tid="));
    } else if (StartsWith(message, "dump end ")) {
        g_window.reportedHoldUs.store(FieldOf(message, " hold_us="), std::memory_order_relaxed);
        g_window.endNs.store(now, std::memory_order_release);
    } else if (StartsWith(message, "sample end ")) {
        g_window.endNs.store(now, std::memory_order_release);
    }
}

void StoreMax(std::atomic<int64_t>& largest, int64_t value) {
    int64_t seen = largest.load(std::memory_order_relaxed);
    while (value > seen && !largest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The gap from `previous` to `now` overlaps the dump when it ends after the
// expiry and starts before the dump's last line.
void NoteGap(GapRecord& record, int64_t previous, int64_t now) {
    const int64_t expire = g_window.expireNs.load(std::memory_order_acquire);
    const int64_t end = g_window.endNs.load(std::memory_order_acquire);
    const bool overlaps = expire != 0 && now > expire && (end == 0 || previous < end);
    StoreMax(overlaps ? record.duringDump : record.outsideDump, now - previous);
}

class BusyThreads {
  public:
    BusyThreads(int count, Activity activity) : mRecords(count) {
        if (pipe2(mIdle, O_CLOEXEC) != 0)
            std::abort();
        for (GapRecord& record : mRecords) {
            mThreads.emplace_back([this, &record, activity] {
                WorkInKnownFunction(record, activity, mQuit, mIdle[0]);
            });
        }
    }
    ~BusyThreads() {
        mQuit.store(true, std::memory_order_relaxed);
        close(mIdle[1]);  // ends every idle thread's read
        for (std::thread& thread : mThreads)
            thread.join();
        close(mIdle[0]);
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

    void ResetGaps() {
        for (GapRecord& record : mRecords) {
            record.duringDump.store(0, std::memory_order_relaxed);
            record.outsideDump.store(0, std::memory_order_relaxed);
        }
    }
    int64_t GapOf(size_t index, std::atomic<int64_t> GapRecord::*which) const {
        return (mRecords[index].*which).load(std::memory_order_relaxed);
    }
    pid_t TidOf(size_t index) const {
        while (mRecords[index].tid.load(std::memory_order_acquire) == 0)
            std::this_thread::sleep_for(1ms);
        return mRecords[index].tid.load(std::memory_order_acquire);
    }
    int64_t LargestGap(std::atomic<int64_t> GapRecord::*which) const {
        int64_t largest = 0;
        for (const GapRecord& record : mRecords)
            largest = std::max(largest, (record.*which).load(std::memory_order_relaxed));
        return largest;
    }

  private:
    std::vector<GapRecord> mRecords;  // sized once: the threads hold references
    std::atomic<bool> mQuit{false};
    int mIdle[2] = {-1, -1};
    std::vector<std::thread> mThreads;
};

// The timer's callback, which the service calls once the dump is over.
class Delivery {
  public:
    static void Deliver(void* self) { static_cast<Delivery*>(self)->Notify(); }
    bool WaitFor(std::chrono::seconds deadline) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mDone.wait_for(lock, deadline, [this] { return mDelivered; });
    }

  private:
    void Notify() {
        std::lock_guard<std::mutex> lock(mMutex);
        mDelivered = true;
        mDone.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mDone;
    bool mDelivered = false;
};

void ResetWindow() {
    g_window.expireNs.store(0, std::memory_order_relaxed);
    g_window.endNs.store(0, std::memory_order_relaxed);
    g_window.reportedHoldUs.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_window.lock);
    g_window.inKnownFunction.clear();
}

double Ms(int64_t ns) {
    return static_cast<double>(ns) * 1e-6;
}

// One dump per repetition, with `groups` of threads busy around it; the
// counters are the worst over the repetitions.
void RunDumps(benchmark::State& state, std::vector<BusyThreads*> groups, int known) {
    int64_t heldNs = 0;
    int64_t floorNs = 0;
    long reportedHoldUs = 0;
    long fewestInKnownFunction = known;
    for (auto _ : state) {
        ResetWindow();
        for (BusyThreads* group : groups)
            group->ResetGaps();
        Delivery delivery;
        if (__brindle_start_ex(kTimerName, 1, Delivery::Deliver, &delivery,
                               BRINDLE_FLAG_DUMP_BACKTRACE) <= 0 ||
            !delivery.WaitFor(kDumpDeadline)) {
            state.SkipWithError("the dump did not complete");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        const int64_t wallNs = g_window.endNs.load() - g_window.expireNs.load();
        state.SetIterationTime(static_cast<double>(wallNs) * 1e-9);
        for (BusyThreads* group : groups) {
            heldNs = std::max(heldNs, group->LargestGap(&GapRecord::duringDump));
            floorNs = std::max(floorNs, group->LargestGap(&GapRecord::outsideDump));
        }
        reportedHoldUs = std::max(reportedHoldUs, g_window.reportedHoldUs.load());
        std::lock_guard<std::mutex> lock(g_window.lock);
        fewestInKnownFunction =
            std::min(fewestInKnownFunction, static_cast<long>(g_window.inKnownFunction.size()));
    }
    state.counters["held_max_ms"] = Ms(heldNs);
    state.counters["gap_floor_ms"] = Ms(floorNs);
    state.counters["answer_max_ms"] = static_cast<double>(reportedHoldUs) * 1e-3;
    state.counters["known_unwound"] = static_cast<double>(fewestInKnownFunction);
}

// One sample per iteration of the first of `parked`, asked for as the
// monitor's worker asks; the counters are the worst over the iterations, the
// gaps those of the sampled thread alone.
void RunSamples(benchmark::State& state, BusyThreads& parked) {
    const pid_t tid = parked.TidOf(0);
    int64_t heldNs = 0;
    int64_t floorNs = 0;
    long named = 1;
    for (auto _ : state) {
        ResetWindow();
        parked.ResetGaps();
        // The request is the start of the window its thread's gaps are judged by.
        g_window.expireNs.store(NowNs(), std::memory_order_release);
        if (brindle_sample_thread(tid, "stage BenchStage open 120 ms, time-out 200 ms") != 0) {
            state.SkipWithError("the sample was refused");
            return;
        }
        const int64_t deadline =
            NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kDumpDeadline).count();
        while (g_window.endNs.load(std::memory_order_acquire) == 0 && NowNs() < deadline)
            std::this_thread::sleep_for(100us);
        if (g_window.endNs.load() == 0) {
            state.SkipWithError("the sample did not complete");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        state.SetIterationTime(
            static_cast<double>(g_window.endNs.load() - g_window.expireNs.load()) * 1e-9);
        heldNs = std::max(heldNs, parked.GapOf(0, &GapRecord::duringDump));
        floorNs = std::max(floorNs, parked.GapOf(0, &GapRecord::outsideDump));
        std::lock_guard<std::mutex> lock(g_window.lock);
        named = std::min(named, static_cast<long>(g_window.inKnownFunction.count(tid)));
    }
    state.counters["held_max_ms"] = Ms(heldNs);
    state.counters["gap_floor_ms"] = Ms(floorNs);
    state.counters["known_unwound"] = static_cast<double>(named);
}

int Cpus() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One dump per repetition with these groups of threads busy around it, each
// a count and what its threads do.
void DumpAmong(benchmark::State& state,
               std::initializer_list<std::pair<int, Activity>> groupsOfThreads) {
    brindle_init();
    ScopedLogger logger(WatchDumpLines, ANDROID_LOG_INFO);
    std::vector<std::unique_ptr<BusyThreads>> groups;
    std::vector<BusyThreads*> busy;
    int known = 0;
    for (const auto& [count, activity] : groupsOfThreads) {
        groups.push_back(std::make_unique<BusyThreads>(count, activity));
        busy.push_back(groups.back().get());
        known += count;
    }
    RunDumps(state, busy, known);
}

void Dump_AllThreads(benchmark::State& state) {
    DumpAmong(state, {{static_cast<int>(state.range(0)), Activity::kParked}});
}
BENCHMARK(Dump_AllThreads)
    ->ArgName("parked")
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Dump_IdleThreads(benchmark::State& state) {
    DumpAmong(state, {{static_cast<int>(state.range(0)), Activity::kIdle}});
}
BENCHMARK(Dump_IdleThreads)
    ->ArgName("idle")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Threads caught inside malloc and free hold the allocator's locks when the
// signal comes; the rest of the process keeps allocating meanwhile.
void Dump_ThreadsInMalloc(benchmark::State& state) {
    DumpAmong(state,
              {{static_cast<int>(state.range(0)), Activity::kAllocating}, {10, Activity::kParked}});
}
BENCHMARK(Dump_ThreadsInMalloc)
    ->ArgName("allocating")
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The longest of the ten dumps the one-arena host takes (OneArenaDumpHost.cpp),
// as its dump end lines give it; 0 when the host failed.
long OneArenaWorstDumpMs() {
    int out[2];
    if (pipe(out) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char host[] = WATCHDOGCDR_ONE_ARENA_HOST_PATH;
    char* argv[] = {host, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, host, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[128] = {};
    size_t used = 0;
    for (ssize_t n; spawned == 0 && used + 1 < sizeof text &&
                    (n = read(out[0], text + used, sizeof text - 1 - used)) > 0;) {
        used += static_cast<size_t>(n);
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 0;
    }
    return FieldOf(text, "worst_ms=");
}

void Dump_OneArenaHost(benchmark::State& state) {
    long worstMs = 0;
    for (auto _ : state) {
        worstMs = OneArenaWorstDumpMs();
        if (worstMs <= 0) {
            state.SkipWithError("the one-arena host failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(worstMs) * 1e-3);
    }
    state.counters["worst_ms"] = static_cast<double>(worstMs);
}
BENCHMARK(Dump_OneArenaHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Twice as many spinning threads as CPUs: every thread waits for a CPU, the
// dump's signals and answers too.
void Dump_SaturatedCpus(benchmark::State& state) {
    DumpAmong(state, {{2 * Cpus(), Activity::kSpinning}, {100, Activity::kParked}});
}
BENCHMARK(Dump_SaturatedCpus)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The thread of a slow stage among 100 parked threads: only it is signalled.
void Sample_OneThread(benchmark::State& state) {
    brindle_init();
    ScopedLogger logger(WatchDumpLines, ANDROID_LOG_INFO);
    BusyThreads parked(static_cast<int>(state.range(0)), Activity::kParked);
    RunSamples(state, parked);
}
BENCHMARK(Sample_OneThread)
    ->ArgName("parked")
    ->Arg(100)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

void WorkInKnownFunction(GapRecord& record, Activity activity, const std::atomic<bool>& quit,
                         int idleFd) {
    record.tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    int64_t previous = NowNs();
    std::vector<void*> blocks(32, nullptr);
    while (!quit.load(std::memory_order_relaxed)) {
        if (activity == Activity::kIdle) {
            // Returns at the end, or early (EINTR) when the dump's signal comes;
            // no gap is kept.
            char byte;
            (void)!read(idleFd, &byte, 1);
            continue;
        }
        if (activity == Activity::kParked) {
            // The dump's signal ends the sleep early; the gap then covers the hold.
            const timespec tick{0, kTickNs};
            nanosleep(&tick, nullptr);
        } else if (activity == Activity::kAllocating) {
            for (void*& block : blocks)
                block = std::malloc(4096 + 64 * (reinterpret_cast<uintptr_t>(&block) % 7));
            for (void* block : blocks)
                std::free(block);
        }
        const int64_t now = NowNs();
        NoteGap(record, previous, now);
        previous = now;
    }
}

}  // namespace bench
