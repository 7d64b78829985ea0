// A host of one malloc arena for the dump benchmark, run as a child so that
// the arena limit holds from its first thread: four threads allocate and
// free 4 MiB buffers without pause on two CPUs while the service dumps the
// process ten times. Prints the longest dump's wall time, from its own
// "dump end" line, as "worst_ms=<ms> dumps=<count>".

#include <android/log.h>
#include <brindle.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CpuConfinement.h"
#include "FrameChurn.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAllocators = 4;
constexpr int kDumps = 10;

std::atomic<long> g_worstMs{-1};
std::atomic<int> g_ended{0};

void WatchDumpEnd(const __android_logger_data* data, const char* message) {
    if (data->tag == nullptr || std::strcmp(data->tag, "brindle") != 0 ||
        std::strncmp(message, "dump end ", 9) != 0) {
        return;
    }
    const char* ms = std::strstr(message, " ms=");
    const long value = ms == nullptr ? -1 : std::strtol(ms + 4, nullptr, 10);
    long seen = g_worstMs.load();
    while (value > seen && !g_worstMs.compare_exchange_weak(seen, value)) {
    }
    g_ended.fetch_add(1);
}

void Delivered(void*) {}

}  // namespace

int main() {
    mallopt(M_ARENA_MAX, 1);
    // Left on all its CPUs, the host still runs, less crowded.
    testsupport::ConfineToTwoCpus();
    __android_log_set_logger(WatchDumpEnd);
    brindle_init();
    const testsupport::FrameChurn churn(kAllocators);
    std::atomic<bool> stop{false};
    std::thread sleeper([&stop] {
        while (!stop.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(10ms);
    });
    for (int i = 0; i < kDumps; ++i) {
        const int before = g_ended.load();
        const std::string name = "one-arena-" + std::to_string(i);
        if (__brindle_start_ex(name.c_str(), 1, Delivered, nullptr, BRINDLE_FLAG_DUMP_BACKTRACE) <=
            0)
            break;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (g_ended.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    stop = true;
    sleeper.join();
    std::printf("worst_ms=%ld dumps=%d\n", g_worstMs.load(), g_ended.load());
    return g_ended.load() == kDumps ? 0 : 1;
}
