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
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CapturedLog.h"
#include "CapturedLogDecoder.h"
#include "LineReader.h"
#include "Symbolizer.h"
#include "contract/LogContract.h"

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

// One pass of a camera pipeline's stage amid other programs' lines; a dump
// now and then.
void Block(CapturedLog& log, size_t i) {
    const int pid = 4100 + static_cast<int>(i / kBlocksPerProcess) * 10;
    const int tid = pid + 1 + static_cast<int>(i % 7);
    const CapturedLog::Writer camera{pid, tid};
    const CapturedLog::Writer other{812, 830};
    const std::string name = "GolemTask-" + std::to_string(tid);
    const auto stamp = static_cast<int64_t>(i * 1000);
    log.SetTime(i / 100000, i / 1000, i);
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                      name.c_str(), 0, 3000);
    log.AppendMonitor(camera, logcontract::kStageAddedLine, name.c_str(), stamp);
    log.Append(other, 'I', "ActivityManager",
               "Start proc 4100:com.example/u0a12 for activity " + std::to_string(i));
    log.Append(other, 'I', "ActivityManager", "Displayed com.example/.Main: +412ms");
    log.AppendMonitor(camera, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                      name.c_str(), 1, 0);
    log.AppendMonitor(camera, logcontract::kEvaluatedLine, logcontract::kEndEvaluationOperation,
                      name.c_str(), static_cast<int>(i % 97), 200, 3000);
    log.AppendMonitor(camera, logcontract::kStageDeletedLine, name.c_str(), stamp + 5);
    if (i % 1000 != 0)
        return;
    const DumpedModule& module = Module();
    std::vector<brindle::Frame> frames(8);
    for (size_t index = 0; index < frames.size(); ++index) {
        frames[index].pc = frames[index].relativePc = module.relativePc + 16 * index;
        frames[index].module = module.path;
        frames[index].buildId = module.buildId;
    }
    log.AppendPluginDump(camera, static_cast<int>(i),
                         logcontract::BacktraceTimerName("1", "x", std::to_string(tid)), tid,
                         frames);
}

// Written once per run, removed at exit.
const std::string& LogFile() {
    static const std::string* path = [] {
        auto* name = new std::string(ScratchPath("log"));
        WriteCapturedLog(*name, kLogBytes, Block);
        std::atexit([] { std::remove(LogFile().c_str()); });
        return name;
    }();
    return *path;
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
        static const ChildRun tool =
            RunChild({WATCHDOGCDR_TOOL_PATH, "decode", LogFile()}, /*showErrors=*/true);
        if (!tool.ok) {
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
