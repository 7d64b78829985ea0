// The watchdog service's all-thread backtrace dump, driven as the library
// drives it: a one-second timer with the dump flag. Its wall time runs from
// the service's "expire" line to the dump's last line. Parked threads tick on
// a short sleep and record their largest gap between two clock reads; a gap
// that overlaps the dump is how long the dump held that thread stopped (to
// within one tick), a gap outside it is the floor of that measurement.

#include <benchmark/benchmark.h>
#include <brindle.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace bench {

// A thread's largest gaps between two clock reads, in ns.
struct alignas(64) GapRecord {
    std::atomic<int64_t> duringDump{0};
    std::atomic<int64_t> outsideDump{0};
};

// The function the parked threads sit in, exported so that the dump names it.
__attribute__((noinline, visibility("default"))) void ParkedInKnownFunction(
    GapRecord& record, const std::atomic<bool>& quit);

namespace {

using namespace std::chrono_literals;

constexpr char kParkedFunctionName[] = "ParkedInKnownFunction";
constexpr char kTimerName[] = "bench-dump";
constexpr long kTickNs = 1000000;
constexpr auto kDumpDeadline = 30s;
// Lets threads released at the end of a dump record their gap before it is read.
constexpr auto kSettle = 50ms;

// What the service's lines tell about the dump in progress; written on the
// service's thread by the logger.
struct DumpWindow {
    std::atomic<int64_t> expireNs{0};
    std::atomic<int64_t> endNs{0};
    std::atomic<int> parkedFrames{0};  // frames in ParkedInKnownFunction
};

DumpWindow g_window;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void WatchDumpLines(const __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0 || message == nullptr)
        return;
    const int64_t now = NowNs();
    if (StartsWith(message, "expire id=")) {
        g_window.expireNs.store(now, std::memory_order_release);
    } else if (StartsWith(message, "dump frame ")) {
        if (std::strstr(message, kParkedFunctionName) != nullptr)
            g_window.parkedFrames.fetch_add(1, std::memory_order_relaxed);
    } else if (StartsWith(message, "dump end ")) {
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

class ParkedThreads {
  public:
    explicit ParkedThreads(int count) : mRecords(count) {
        for (GapRecord& record : mRecords)
            mThreads.emplace_back([this, &record] { ParkedInKnownFunction(record, mQuit); });
    }
    ~ParkedThreads() {
        mQuit.store(true, std::memory_order_relaxed);
        for (std::thread& thread : mThreads)
            thread.join();
    }
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    void ResetGaps() {
        for (GapRecord& record : mRecords) {
            record.duringDump.store(0, std::memory_order_relaxed);
            record.outsideDump.store(0, std::memory_order_relaxed);
        }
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
    g_window.parkedFrames.store(0, std::memory_order_relaxed);
}

double Ms(int64_t ns) {
    return static_cast<double>(ns) * 1e-6;
}

void Dump_AllThreads(benchmark::State& state) {
    const int parkedCount = static_cast<int>(state.range(0));
    brindle_init();
    ScopedLogger logger(WatchDumpLines, ANDROID_LOG_INFO);
    ParkedThreads parked(parkedCount);
    int64_t heldNs = 0;
    int64_t floorNs = 0;
    int fewestParkedFrames = parkedCount;
    for (auto _ : state) {
        ResetWindow();
        parked.ResetGaps();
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
        heldNs = std::max(heldNs, parked.LargestGap(&GapRecord::duringDump));
        floorNs = std::max(floorNs, parked.LargestGap(&GapRecord::outsideDump));
        fewestParkedFrames = std::min(fewestParkedFrames, g_window.parkedFrames.load());
    }
    state.counters["held_max_ms"] = Ms(heldNs);
    state.counters["gap_floor_ms"] = Ms(floorNs);
    state.counters["parked_unwound"] = fewestParkedFrames;
}
BENCHMARK(Dump_AllThreads)
    ->ArgName("parked")
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

void ParkedInKnownFunction(GapRecord& record, const std::atomic<bool>& quit) {
    int64_t previous = NowNs();
    while (!quit.load(std::memory_order_relaxed)) {
        // The dump's signal ends the sleep early; the gap then covers the hold.
        const timespec tick{0, kTickNs};
        nanosleep(&tick, nullptr);
        const int64_t now = NowNs();
        NoteGap(record, previous, now);
        previous = now;
    }
}

}  // namespace bench
