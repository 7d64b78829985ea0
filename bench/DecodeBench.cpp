// The decoder of captured logs over a 1 GB logcat file: its throughput beside
// that of merely reading the same file, and the resident memory that
// `watchdogcdr decode` peaks at over the same file, which must not grow with
// the log. The tool runs as a process of its own: the resident size of this
// one holds what the earlier benchmarks left. Each repetition decodes the
// file once in each way.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CapturedLogDecoder.h"
#include "LineReader.h"

namespace bench {
namespace {

constexpr size_t kLogBytes = size_t{1} << 30;

// One pass of a camera pipeline's stage as logcat -v threadtime prints it,
// amid other programs' lines; a dump now and then.
std::string Block(size_t i) {
    const std::string tid = std::to_string(4101 + i % 7);
    const std::string name = "GolemTask-" + tid;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "12-23 22:%02zu:%02zu.%03zu", (i / 100000) % 60,
                  (i / 1000) % 60, i % 1000);
    const std::string head = std::string(stamp) + "  4100  " + tid + " D camerahalserver: ";
    const std::string other = std::string(stamp) + "   812   830 I ActivityManager: ";
    std::string block =
        head + "[WatchDogCdr]SetWatchDogPoint [watched name:" + name +
        "] [pointtype:0] [timeoutInMs:3000]\n" + head +
        "[WatchDogCdr]WatchdogMonitorMap add point " + name + ":" + std::to_string(i * 1000) +
        "\n" + other + "Start proc 4100:com.example/u0a12 for activity " + std::to_string(i) +
        "\n" + other + "Displayed com.example/.Main: +412ms\n" + head +
        "[WatchDogCdr]SetWatchDogPoint [watched name:" + name +
        "] [pointtype:1] [timeoutInMs:0]\n" + head + "[WatchDogCdr]CheckTimeCost() name(" + name +
        "), timeCost = " + std::to_string(i % 97) +
        " ms  thresholdLv1 = 200 ms, thresholdLv2 = 3000 ms\n" + head +
        "[WatchDogCdr]WatchdogMonitorMap delete point " + name + ":" +
        std::to_string(i * 1000 + 5) + "\n";
    if (i % 1000 == 0) {
        const std::string service = std::string(stamp) + "  4100  4103 I brindle : ";
        block += service + "dump begin pid=4100 id=" + std::to_string(i) +
                 " threads=1 process=/vendor/bin/hw/camerahalserver name=wdc-1-x-tid4101\n" +
                 service + "dump thread tid=4101 state=S focus=1 name=plugin\n";
        for (int frame = 0; frame < 8; ++frame) {
            block += service + "dump frame tid=4101 index=" + std::to_string(frame) +
                     " pc=0x00007f52a0085b36 rel_pc=0x0000000000085b36 "
                     "module=/vendor/lib64/libheron.so build_id=0a1b2c3d4e5f60718293a4b5c6d7e8f9 "
                     "function=heron::Decoder::WaitForSlice(int)+0x40\n";
        }
        block += service + "dump end pid=4100 id=" + std::to_string(i) +
                 " threads=1 unwound=1 skipped=0 ms=3 hold_us=210\n";
    }
    return block;
}

// Written once per run, removed at exit.
const std::string& LogFile() {
    static const std::string* path = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* name = new std::string(std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                                     "/watchdogcdr-bench-log-" + std::to_string(getpid()));
        std::FILE* out = std::fopen(name->c_str(), "wb");
        for (size_t written = 0, i = 0; out != nullptr && written < kLogBytes; ++i) {
            const std::string block = Block(i);
            written += std::fwrite(block.data(), 1, block.size(), out);
        }
        if (out != nullptr)
            std::fclose(out);
        std::atexit([] { std::remove(LogFile().c_str()); });
        return name;
    }();
    return *path;
}

// Runs `watchdogcdr decode` over the log, its report to /dev/null, and
// returns its peak resident size in KiB; 0 when it could not run or failed.
long ToolPeakResidentKb() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char tool[] = WATCHDOGCDR_TOOL_PATH;
    char command[] = "decode";
    std::string file = LogFile();
    char* argv[] = {tool, command, file.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 0;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return usage.ru_maxrss;
}

// Seconds to pass every line of the file to `consume`.
template <typename Consume>
double TimeLines(Consume consume) {
    std::FILE* in = std::fopen(LogFile().c_str(), "rb");
    if (in == nullptr)
        return 0;
    const auto start = std::chrono::steady_clock::now();
    wdctool::LineReader reader(in);
    std::string_view line;
    while (reader.Next(line))
        consume(line);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(in);
    return seconds;
}

void Decode_CapturedLog(benchmark::State& state) {
    const double megabytes = static_cast<double>(kLogBytes) / 1e6;
    LogFile();
    for (auto _ : state) {
        size_t events = 0;
        wdctool::CapturedLogDecoder decoder({}, [&events](const wdctool::Event&) { ++events; });
        const double decoding = TimeLines([&](std::string_view line) { decoder.Feed(line); });
        decoder.Finish();
        size_t bytes = 0;
        const double reading = TimeLines([&](std::string_view line) { bytes += line.size(); });
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(events);
        state.SetIterationTime(decoding);
        state.counters["mb_per_s"] = megabytes / decoding;
        state.counters["mb_per_s_read"] = megabytes / reading;
        // The same for every repetition: one decode of the 1 GB log serves all.
        static const long toolPeak = ToolPeakResidentKb();
        if (toolPeak == 0) {
            state.SkipWithError("watchdogcdr decode did not run to its end");
            break;
        }
        state.counters["tool_peak_rss_kb"] = static_cast<double>(toolPeak);
    }
}
BENCHMARK(Decode_CapturedLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace bench
