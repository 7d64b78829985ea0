// The tool over logs as they reach a team: a 1 GB log gzip'd, read and
// decoded beside `zcat` of the same file, and `watchdogcdr triage` of 100
// logs of 10 MB on one core beside all of them, with its peak resident size,
// run as a child process, as a user runs it. The files are written once per
// run and removed at exit. Both rows are large and run from scripts/bench.sh
// only.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLogDecoder.h"
#include "LogInput.h"

namespace bench {
namespace {

constexpr size_t kGzipLogBytes = size_t{1} << 30;
constexpr int kTriageLogs = 100;
constexpr size_t kTriageLogBytes = 10 << 20;

// The stuck functions of the hung plug-in; each log's dumps name a few.
constexpr const char* kStuckIn[] = {
    "heron::Decoder::WaitForSlice(int)",
    "heron::Plugin::FlushQueue()",
    "kestrel::Denoise::Run(kestrel::Frame const&)",
    "golem::Isp::WaitVsync()",
};

// One request of a camera pipeline in process `pid`, as logcat -v threadtime
// prints it, amid another program's lines; now and then a jank report, or a
// plug-in that times out, with its backtrace timer, dump and late end.
std::string Block(int pid, size_t i) {
    const std::string tid = std::to_string(pid + 1 + static_cast<int>(i % 7));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "12-23 22:%02zu:%02zu.%03zu", (i / 60000) % 60,
                  (i / 1000) % 60, i % 1000);
    const std::string p = std::to_string(pid);
    const std::string head = std::string(stamp) + "  " + p + "  " + tid + " D camerahalserver: ";
    const std::string other = std::string(stamp) + "   812   830 I ActivityManager: ";
    const std::string name = "GolemTask-" + tid;
    std::string block =
        head + "[WatchDogCdr]SetWatchDogPoint [watched name:" + name +
        "] [pointtype:0] [timeoutInMs:3000]\n" + head +
        "[WatchDogCdr]WatchdogMonitorMap add point " + name + ":" + std::to_string(i * 1000) +
        "\n" + other + "Displayed com.example/.Main: +412ms\n" + head +
        "[WatchDogCdr]SetWatchDogPoint [watched name:" + name +
        "] [pointtype:1] [timeoutInMs:0]\n" + head + "[WatchDogCdr]CheckTimeCost() name(" + name +
        "), timeCost = " + std::to_string(i % 97) +
        " ms  thresholdLv1 = 7000 ms, thresholdLv2 = 3000 ms\n" + head +
        "[WatchDogCdr]WatchdogMonitorMap delete point " + name + ":" +
        std::to_string(i * 1000 + 5) + "\n";
    if (i % 500 == 250) {
        block += head +
                 "[WatchDogCdr]SetWatchDogPoint [watched name:BannerSerialize] "
                 "[pointtype:0] [timeoutInMs:3000]\n" +
                 head + "[WatchDogCdr]WatchdogMonitorMap add point BannerSerialize:" +
                 std::to_string(i * 1000 + 1) + "\n" + head +
                 "[WatchDogCdr]SetWatchDogPoint [watched name:BannerSerialize] "
                 "[pointtype:1] [timeoutInMs:0]\n" +
                 head +
                 "[WatchDogCdr]CheckTimeCost() name(BannerSerialize), timeCost = 250 ms  "
                 "thresholdLv1 = 200 ms, thresholdLv2 = 3000 ms\n" +
                 head +
                 "[WatchDogCdr]CheckTimeCost() error: name(BannerSerialize) exceed lv1 "
                 "threshold, timeCost = 250 ms > 200 ms\n" +
                 std::string(stamp) + "  " + p + "  " + tid +
                 " I tarnlog : jank 3 474 #ARG1:<BannerSerialize>#ARG2:<250>\n";
    }
    if (i % 1000 == 0) {
        const std::string plugin = std::to_string(pid + 9);
        const std::string stage = "Plugin:Heron-" + plugin;
        const std::string timer = "wdc-80-" + stage + "-tid" + plugin;
        const std::string id = std::to_string(i / 1000 + 1);
        const std::string service = std::string(stamp) + "  " + p + "  " + p + " I brindle : ";
        const std::string monitor =
            std::string(stamp) + "  " + p + "  " + p + " E camerahalserver: ";
        block += std::string(stamp) + "  " + p + "  " + plugin +
                 " D camerahalserver: [WatchDogCdr]SetWatchDogPoint [watched name:" + stage +
                 "] [pointtype:0] [timeoutInMs:1000]\n" + std::string(stamp) + "  " + p + "  " +
                 plugin + " D camerahalserver: [WatchDogCdr]WatchdogMonitorMap add point " + stage +
                 ":" + std::to_string(i * 1000 + 7) + "\n" + monitor +
                 "[WatchDogCdr]CheckTimeCostLoop() error: name(" + stage +
                 ") exceed error threshold, timeCost = 1400 ms > 1000 ms\n" + monitor +
                 "[WatchDogCdr]stagename: " + stage + ", encodeName:80, tid: " + plugin +
                 ", flag:15\n" + service + "start id=" + id + " name=" + timer +
                 " timeout=1 flag=15\n" + service + "expire id=" + id + " name=" + timer +
                 " flag=15\n" + service + "dump begin pid=" + p + " id=" + id +
                 " threads=1 process=/vendor/bin/hw/camerahalserver name=" + timer + "\n" +
                 service + "dump thread tid=" + plugin + " state=S focus=1 name=plugin\n";
        const char* stuck = kStuckIn[(static_cast<size_t>(pid) + i / 1000) % 4];
        for (int frame = 0; frame < 8; ++frame) {
            const bool libc = frame < 2;
            block += service + "dump frame tid=" + plugin + " index=" + std::to_string(frame) +
                     " pc=0x00007f52a0085b36 rel_pc=0x0000000000085b36 module=" +
                     (libc ? "/apex/com.android.runtime/lib64/bionic/libc.so build_id="
                             "5c2f0ae9b6f5de0c1a8e2a6cf7c2f3a1 function=syscall+0x1c\n"
                           : std::string("/vendor/lib64/libheron.so build_id="
                                         "0a1b2c3d4e5f60718293a4b5c6d7e8f9 function=") +
                                 stuck + "+0x40\n");
        }
        block += service + "dump end pid=" + p + " id=" + id +
                 " threads=1 unwound=1 skipped=0 ms=3 hold_us=210\n";
    }
    return block;
}

std::string ScratchPath(const std::string& what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/watchdogcdr-bench-" + what + "-" +
           std::to_string(getpid());
}

void WriteLog(const std::string& path, int pid, size_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    for (size_t written = 0, i = 0; out != nullptr && written < bytes; ++i) {
        const std::string block = Block(pid, i);
        written += std::fwrite(block.data(), 1, block.size(), out);
    }
    if (out != nullptr)
        std::fclose(out);
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;  // the child's own, read from /proc while it runs
};

// The child's VmHWM: ru_maxrss would hold the memory of this process, which
// the child was spawned from.
long HighWaterKb(pid_t child) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Runs `argv` with its output to /dev/null, polling its peak resident size.
ChildRun RunChild(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildRun run;
    pid_t child = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        run.peakKb = std::max(run.peakKb, HighWaterKb(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 1: lines not understood, which these logs have none of; anything else fails.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

const std::string& GzipLog() {
    static const std::string* path = [] {
        auto* name = new std::string(ScratchPath("gzip") + ".txt.gz");
        const std::string plain = ScratchPath("gzip") + ".txt";
        WriteLog(plain, 4100, kGzipLogBytes);
        RunChild({"gzip", "-1", "-f", plain});
        std::atexit([] { std::remove(GzipLog().c_str()); });
        return name;
    }();
    return *path;
}

const std::string& TriageDirectory() {
    static const std::string* path = [] {
        auto* name = new std::string(ScratchPath("triage"));
        std::filesystem::create_directories(*name);
        for (int log = 0; log < kTriageLogs; ++log)
            WriteLog(*name + "/log-" + std::to_string(log) + ".txt", 10000 + 100 * log,
                     kTriageLogBytes);
        std::atexit([] { std::filesystem::remove_all(TriageDirectory()); });
        return name;
    }();
    return *path;
}

// Seconds to pass every line of the log at `path` to `consume`; 0 when it
// could not be read whole.
template <typename Consume>
double TimeLines(const std::string& path, Consume consume) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const std::unique_ptr<wdctool::LogInput> input = wdctool::LogInput::Open(path, error);
    if (input == nullptr)
        return 0;
    std::string_view line;
    while (input->Next(line))
        consume(line);
    if (!input->Error().empty())
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Decode_GzipLog(benchmark::State& state) {
    const std::string& file = GzipLog();
    const double megabytes = static_cast<double>(kGzipLogBytes) / 1e6;
    for (auto _ : state) {
        const ChildRun zcat = RunChild({"gzip", "-dc", file});
        size_t bytes = 0;
        const double reading =
            TimeLines(file, [&](std::string_view line) { bytes += line.size(); });
        wdctool::CapturedLogDecoder decoder({}, [](const wdctool::Event&) {});
        const double decoding = TimeLines(file, [&](std::string_view line) { decoder.Feed(line); });
        decoder.Finish();
        benchmark::DoNotOptimize(bytes);
        if (!zcat.ok || reading == 0 || decoding == 0) {
            state.SkipWithError("zcat or the gzip'd log's reading did not run to its end");
            break;
        }
        state.SetIterationTime(reading);
        state.counters["mb_per_s_read"] = megabytes / reading;
        state.counters["mb_per_s_decoded"] = megabytes / decoding;
        state.counters["mb_per_s_zcat"] = megabytes / zcat.seconds;
    }
}
BENCHMARK(Decode_GzipLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Decode_Triage100Logs(benchmark::State& state) {
    const std::string& directory = TriageDirectory();
    const double megabytes = static_cast<double>(kTriageLogs * kTriageLogBytes) / 1e6;
    for (auto _ : state) {
        const ChildRun one = RunChild({WATCHDOGCDR_TOOL_PATH, "triage", "--jobs", "1", directory});
        const ChildRun all = RunChild({WATCHDOGCDR_TOOL_PATH, "triage", directory});
        if (!one.ok || !all.ok) {
            state.SkipWithError("watchdogcdr triage did not run to its end");
            break;
        }
        state.SetIterationTime(all.seconds);
        state.counters["mb_per_s"] = megabytes / all.seconds;
        state.counters["mb_per_s_one_core"] = megabytes / one.seconds;
        state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
        state.counters["tool_peak_rss_kb"] = static_cast<double>(all.peakKb);
    }
}
BENCHMARK(Decode_Triage100Logs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace bench
