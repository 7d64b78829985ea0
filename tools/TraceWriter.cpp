/*
 * Turns a played run into one JSON object in the Trace Event format that trace viewers load.
 * OnStart fixes the zero of the time axis, so it must come before the first diagnostic event.
 * Thread names and finished instant events then gather in memory, and OnFinish adds the stage
 * spans, prints everything at once and closes the file. The destructor closes the file only when
 * OnFinish has not already done so.
 */
#include "TraceWriter.h"

#include <unistd.h>

#include "EventNames.h"
#include "Json.h"
#include "StageSummary.h"

namespace wdctool {
namespace {

// Begins, ends and stacks show as the stages' own spans and need no mark.
bool IsDiagnostic(RunEventType type) {
    return type != RunEventType::kStageBegun && type != RunEventType::kStageEnded &&
           type != RunEventType::kEndMissed && type != RunEventType::kHungStack;
}

std::string InstantName(const RunEvent& event) {
    const std::string name = EventName(event.type);
    return event.stage.empty() ? name : name + " " + event.stage;
}

// Phase "M" is metadata: it names a process or thread through args.name and marks no moment, hence
// no "ts".
JsonObject MetadataEvent(const char* name, pid_t tid, const std::string& value) {
    JsonObject object;
    object.AddString("name", name)
        .AddString("ph", "M")
        .AddInt("pid", getpid())
        .AddInt("tid", tid)
        .AddRaw("args", JsonObject().AddString("name", value).Text());
    return object;
}

}  // namespace

TraceWriter::~TraceWriter() {
    if (mOut != nullptr)
        std::fclose(mOut);
}

void TraceWriter::OnStart(const std::string& title, Clock::time_point start) {
    mTitle = title;
    mStart = start;
}

void TraceWriter::OnLogLine(const CapturedLine& line) {
    mThreadNames.emplace(line.tid, line.threadName);
}

void TraceWriter::OnEvent(const RunEvent& event) {
    // Assigns where OnLogLine only emplaces, so a name from an event wins over one from a log
    // line, whichever comes first. It precedes the filter so that threads with no diagnostics are
    // named too.
    mThreadNames[event.tid] = event.thread;
    if (!IsDiagnostic(event.type))
        return;
    JsonObject args;
    if (!event.timer.empty())
        args.AddString("timer", event.timer);
    if (event.type == RunEventType::kJank)
        args.AddString("line", event.detail);
    if (event.costMs != 0)
        args.AddInt("cost_ms", event.costMs);
    mInstants.push_back(JsonObject()
                            .AddString("name", InstantName(event))
                            .AddString("cat", "diagnostic")
                            .AddString("ph", "i")
                            .AddString("s", "t")
                            .AddInt("ts", Microseconds(event.time))
                            .AddInt("pid", getpid())
                            .AddInt("tid", event.tid)
                            .AddRaw("args", args.Text())
                            .Text());
}

void TraceWriter::OnFinish(const RunResult& result) {
    std::vector<std::string> events;
    events.push_back(MetadataEvent("process_name", getpid(), mTitle).Text());
    for (const auto& [tid, name] : mThreadNames) {
        events.push_back(MetadataEvent("thread_name", tid, name).Text());
    }
    for (const StageRecord& record : result.stages) {
        // A stage still open has no closing time to use, so its span runs to the end of the run.
        const Clock::time_point end =
            record.state == StageState::kOpen ? result.end : record.closed;
        const JsonObject args = JsonObject()
                                    .AddInt("cost_ms", CostMs(record, result.end))
                                    .AddInt("threshold_ms", DecidingThreshold(record).ms)
                                    .AddString("outcome", OutcomeText(record));
        // The duration is the difference of two truncated times, so "ts" + "dur" lands exactly on
        // the truncated end: from 10.7 to 20.2 microseconds gives 10 and 10, where truncating the
        // 9.5 between them would give 9.
        events.push_back(JsonObject()
                             .AddString("name", record.stage)
                             .AddString("cat", "stage")
                             .AddString("ph", "X")
                             .AddInt("ts", Microseconds(record.begun))
                             .AddInt("dur", Microseconds(end) - Microseconds(record.begun))
                             .AddInt("pid", getpid())
                             .AddInt("tid", record.tid)
                             .AddRaw("args", args.Text())
                             .Text());
    }
    events.insert(events.end(), mInstants.begin(), mInstants.end());
    const std::string trace = JsonObject()
                                  .AddRaw("traceEvents", JsonArray(events))
                                  .AddString("displayTimeUnit", "ms")
                                  .Text();
    const bool printed = std::fprintf(mOut, "%s\n", trace.c_str()) >= 0;
    // fclose stands first so that the file is closed even after a failed print. Its result counts
    // because buffered output may fail only when flushed here.
    mWritten = std::fclose(mOut) == 0 && printed;
    mOut = nullptr;
}

int64_t TraceWriter::Microseconds(Clock::time_point time) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(time - mStart).count();
}

}  // namespace wdctool
