// The decoder of captured logs over a 1 GB logcat file of a camera service
// restarted again and again (a new process every 18 MB, other programs'
// lines between), with symbols on and the dumps' module present, as when a
// host decodes its own log: its throughput beside that of merely reading the
// same file, and the resident memory that `watchdogcdr decode` peaks at over
// the same file, which must grow neither with the log nor with the processes
// it has held. The tool runs as a process of its own, and its peak is read
// from its own status while it runs: a spawned child's rusage reports the
// memory of the parent it was started from, and an exited one's status no
// longer has it. Each repetition decodes the file once in each way.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CapturedLogDecoder.h"
#include "LineReader.h"
#include "Symbolizer.h"

namespace bench {
namespace {

constexpr size_t kLogBytes = size_t{1} << 30;
// Blocks of one process before the service restarts as another: about 18 MB.
constexpr size_t kBlocksPerProcess = 20000;

// The module the dumps' frames are in: this program, present here with its
// build id, so that decoding symbolises every frame.
struct DumpedModule {
    std::string path;
    std::string buildId;
    uintptr_t relativePc = 0;
};

const DumpedModule& Module() {
    static const DumpedModule* module = [] {
        auto* found = new DumpedModule;
        char path[PATH_MAX] = {};
        if (readlink("/proc/self/exe", path, sizeof path - 1) > 0)
            found->path = path;
        found->buildId = wdctool::ReadBuildId(found->path);
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&Module), &info) != 0)
            found->relativePc = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(&Module)) -
                                reinterpret_cast<uintptr_t>(info.dli_fbase);
        return found;
    }();
    return *module;
}

// One pass of a camera pipeline's stage as logcat -v threadtime prints it,
// amid other programs' lines; a dump now and then.
std::string Block(size_t i) {
    const size_t pid = 4100 + (i / kBlocksPerProcess) * 10;
    const std::string tid = std::to_string(pid + 1 + i % 7);
    const std::string name = "GolemTask-" + tid;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "12-23 22:%02zu:%02zu.%03zu", (i / 100000) % 60,
                  (i / 1000) % 60, i % 1000);
    const std::string head =
        std::string(stamp) + "  " + std::to_string(pid) + "  " + tid + " D camerahalserver: ";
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
        const DumpedModule& module = Module();
        const std::string service =
            std::string(stamp) + "  " + std::to_string(pid) + "  " + tid + " I brindle : ";
        block += service + "dump begin pid=" + std::to_string(pid) + " id=" + std::to_string(i) +
                 " threads=1 process=/vendor/bin/hw/camerahalserver name=wdc-1-x-tid" + tid + "\n" +
                 service + "dump thread tid=" + tid + " state=S focus=1 name=plugin\n";
        for (int frame = 0; frame < 8; ++frame) {
            char pc[40];
            std::snprintf(pc, sizeof pc, "0x%016zx", module.relativePc + 16 * frame);
            block += service + "dump frame tid=" + tid + " index=" + std::to_string(frame) +
                     " pc=" + pc + " rel_pc=" + pc + " module=" + module.path +
                     " build_id=" + module.buildId + " function=??\n";
        }
        block += service + "dump end pid=" + std::to_string(pid) + " id=" + std::to_string(i) +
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

// The peak resident size so far in KiB of the running process `pid`; 0 when
// it cannot be read.
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

struct ToolRun {
    long peakKb = 0;  // 0 when it could not run or failed
    double seconds = 0;
};

// Runs `watchdogcdr decode` over the log, its report to /dev/null: its peak
// resident size in KiB and how long it took.
ToolRun RunTool() {
    const auto start = std::chrono::steady_clock::now();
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
        return {};
    // The high-water mark only grows: the last reading misses at most the
    // growth of its last few milliseconds.
    long peak = 0;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0) {
        peak = std::max(peak, PeakResidentKb(child));
        usleep(5000);
    }
    if (reaped != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {peak, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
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
        // As the tool does: every stack symbolised.
        wdctool::Symbolizer symbolizer({});
        wdctool::CapturedLogDecoder decoder({}, [&](const wdctool::Event& event) {
            ++events;
            if (!event.frames.empty()) {
                wdctool::Event symbolized = event;
                symbolizer.Symbolize(symbolized.frames);
            }
        });
        const double decoding = TimeLines([&](std::string_view line) { decoder.Feed(line); });
        decoder.Finish();
        size_t bytes = 0;
        const double reading = TimeLines([&](std::string_view line) { bytes += line.size(); });
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(events);
        state.counters["frames_symbolised"] = static_cast<double>(symbolizer.FramesSymbolized());
        state.SetIterationTime(decoding);
        state.counters["mb_per_s"] = megabytes / decoding;
        state.counters["mb_per_s_read"] = megabytes / reading;
        // The same for every repetition: one decode of the 1 GB log serves all.
        static const ToolRun tool = RunTool();
        if (tool.peakKb == 0) {
            state.SkipWithError("watchdogcdr decode did not run to its end");
            break;
        }
        state.counters["tool_peak_rss_kb"] = static_cast<double>(tool.peakKb);
        state.counters["tool_mb_per_s"] = megabytes / tool.seconds;
    }
}
BENCHMARK(Decode_CapturedLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace bench
