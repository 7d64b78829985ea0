// The tool over logs as they reach a team: a 1 GB log gzip'd, read and
// decoded beside `zcat` of the same file, and `watchdogcdr triage` of 100
// logs of 10 MB on one core beside all of them, with its peak resident size,
// run as a child process, as a user runs it. The files are written once per
// run and removed at exit. Both rows are large and run from scripts/bench.sh
// only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "CapturedLog.h"
#include "CapturedLogDecoder.h"
#include "LogInput.h"
#include "contract/LogContract.h"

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

// The thread of the plug-in that times out now and then: its process's pid
// and this.
constexpr int kPluginThreadOffset = 9;
// The flag word of its backtrace timer, and the encode name of its stage.
constexpr int kPluginTimerFlag = 15;
constexpr char kPluginEncodeName[] = "80";

// The stack of a hung plug-in, innermost first: in libc, then in the
// plug-in at `stuck`.
std::vector<brindle::Frame> PluginStack(const char* stuck) {
    std::vector<brindle::Frame> frames(8);
    for (size_t index = 0; index < frames.size(); ++index) {
        brindle::Frame& frame = frames[index];
        frame.pc = 0x00007f52a0085b36;
        frame.relativePc = 0x85b36;
        if (index < 2) {
            frame.module = "/apex/com.android.runtime/lib64/bionic/libc.so";
            frame.buildId = "5c2f0ae9b6f5de0c1a8e2a6cf7c2f3a1";
            frame.function = "syscall";
            frame.offset = 0x1c;
        } else {
            frame.module = "/vendor/lib64/libheron.so";
            frame.buildId = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
            frame.function = stuck;
            frame.offset = 0x40;
        }
    }
    return frames;
}

// A plug-in of process `pid` that times out: its begin mark, the scan's
// time-out and backtrace request, the service's timer and dump.
void PluginTimeOut(CapturedLog& log, int pid, size_t i) {
    const int tid = pid + kPluginThreadOffset;
    const CapturedLog::Writer plugin{pid, tid};
    const CapturedLog::Writer mainThread{pid, pid};
    const std::string stage = "Plugin:Heron-" + std::to_string(tid);
    const std::string timer =
        logcontract::BacktraceTimerName(kPluginEncodeName, stage, std::to_string(tid));
    const int id = static_cast<int>(i / 1000 + 1);
    log.AppendMonitor(plugin, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                      stage.c_str(), 0, 1000);
    log.AppendMonitor(plugin, logcontract::kStageAddedLine, stage.c_str(),
                      static_cast<int64_t>(i * 1000 + 7));
    log.AppendMonitor(mainThread, logcontract::kTimedOutLine, logcontract::kScanEvaluationOperation,
                      stage.c_str(), 1400, 1000);
    log.AppendMonitor(mainThread, logcontract::kBacktraceRequestLine, stage.c_str(),
                      kPluginEncodeName, std::to_string(tid).c_str(), kPluginTimerFlag);
    log.AppendTimerStarted(mainThread, id, timer, 1, kPluginTimerFlag);
    log.AppendTimerExpired(mainThread, id, timer, kPluginTimerFlag);
    log.AppendPluginDump(mainThread, id, timer, tid,
                         PluginStack(kStuckIn[(static_cast<size_t>(pid) + i / 1000) % 4]));
}

// A stage of `camera` that ends past its level-1 threshold, and its jank
// report.
void JankyStage(CapturedLog& log, CapturedLog::Writer camera, size_t i) {
    const char* name = "BannerSerialize";
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation, name,
                      0, 3000);
    log.AppendMonitor(camera, logcontract::kStageAddedLine, name,
                      static_cast<int64_t>(i * 1000 + 1));
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation, name,
                      1, 0);
    log.AppendMonitor(camera, logcontract::kEvaluatedLine, logcontract::kEndEvaluationOperation,
                      name, 250, 200, 3000);
    log.AppendMonitor(camera, logcontract::kExceededLv1Line, logcontract::kEndEvaluationOperation,
                      name, 250, 200);
    log.AppendJank(camera, name, 250);
}

// One request of a camera pipeline in process `pid`, amid another program's
// lines; now and then a jank report, or a plug-in that times out, with its
// backtrace timer and dump.
void Block(CapturedLog& log, int pid, size_t i) {
    const int tid = pid + 1 + static_cast<int>(i % 7);
    const CapturedLog::Writer camera{pid, tid};
    const std::string name = "GolemTask-" + std::to_string(tid);
    const auto stamp = static_cast<int64_t>(i * 1000);
    log.SetTime(i / 60000, i / 1000, i);
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                      name.c_str(), 0, 3000);
    log.AppendMonitor(camera, logcontract::kStageAddedLine, name.c_str(), stamp);
    log.Append({812, 830}, 'I', "ActivityManager", "Displayed com.example/.Main: +412ms");
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                      name.c_str(), 1, 0);
    log.AppendMonitor(camera, logcontract::kEvaluatedLine, logcontract::kEndEvaluationOperation,
                      name.c_str(), static_cast<int>(i % 97), 7000, 3000);
    log.AppendMonitor(camera, logcontract::kStageDeletedLine, name.c_str(), stamp + 5);
    if (i % 500 == 250)
        JankyStage(log, camera, i);
    if (i % 1000 == 0)
        PluginTimeOut(log, pid, i);
}

void WriteLog(const std::string& path, int pid, size_t bytes) {
    WriteCapturedLog(path, bytes, [pid](CapturedLog& log, size_t i) { Block(log, pid, i); });
}

const std::string& GzipLog() {
    static const std::string* path = [] {
        auto* name = new std::string(ScratchPath("gzip") + ".txt.gz");
        const std::string plain = ScratchPath("gzip") + ".txt";
        WriteLog(plain, 4100, kGzipLogBytes);
        RunChild({"gzip", "-1", "-f", plain}, /*showErrors=*/false);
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
        const ChildRun zcat = RunChild({"gzip", "-dc", file}, /*showErrors=*/false);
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
        // Status 1 would say some lines were not understood: these logs have none.
        const ChildRun one = RunChild({WATCHDOGCDR_TOOL_PATH, "triage", "--jobs", "1", directory},
                                      /*showErrors=*/false);
        const ChildRun all =
            RunChild({WATCHDOGCDR_TOOL_PATH, "triage", directory}, /*showErrors=*/false);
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
