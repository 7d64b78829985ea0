#include "TraceWriter.h"

#include <unistd.h>

#include <algorithm>

#include "EventNames.h"
#include "Json.h"
#include "StageSummary.h"

namespace wdctool {
namespace {

// Begins and ends show as the stages' own spans and need no mark.
bool IsInstant(EventKind kind) {
    return kind != EventKind::kStageBegun && kind != EventKind::kEvaluated;
}

// The steps of a breach's diagnostic, tied together by flow arrows: the
// request starts the flow, the timer's arming and expiry continue it, the
// dump ends it.
const char* FlowPhase(EventKind kind) {
    switch (kind) {
        case EventKind::kBacktraceRequested:
            return "s";
        case EventKind::kTimerStarted:
        case EventKind::kTimerExpired:
            return "t";
        case EventKind::kDumpEnd:
            return "f";
        default:
            return nullptr;
    }
}

std::string InstantName(const Event& event) {
    const std::string name = EventName(event.kind);
    return event.stage.empty() ? name : name + " " + event.stage;
}

std::string FrameText(const StackFrame& frame) {
    std::string text = "#" + std::to_string(frame.index) + " " +
                       (frame.function.empty() ? "??" : frame.function) + " (" + frame.module +
                       (frame.source.empty() ? "" : " " + frame.source) + ")";
    return frame.marked ? text + " <-- stuck here" : text;
}

JsonObject InstantArgs(const Event& event) {
    JsonObject args;
    if (!event.timer.empty())
        args.AddString("timer", event.timer);
    if (event.kind == EventKind::kJank)
        args.AddString("line", event.detail);
    if (event.costMs != 0)
        args.AddInt("cost_ms", event.costMs);
    if (event.kind == EventKind::kStack || event.kind == EventKind::kSample) {
        std::vector<std::string> frames;
        for (const StackFrame& frame : event.frames)
            frames.push_back(FrameText(frame));
        args.AddString("thread", event.thread)
            .AddBool("complete", event.complete)
            .AddRaw("stack", JsonStringArray(frames));
        if (!event.detail.empty())
            args.AddString("missing_because", event.detail);
    }
    return args;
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
    mThreadNames.emplace(Track{PidOf(line.pid), line.tid}, line.threadName);
}

void TraceWriter::OnEvent(const Event& event) {
    const pid_t pid = PidOf(event.pid);
    if (event.kind != EventKind::kStack && event.kind != EventKind::kSample)
        mThreadNames[Track{pid, event.tid}] = event.thread;
    if (!IsInstant(event.kind))
        return;
    mEvents.push_back(JsonObject()
                          .AddString("name", InstantName(event))
                          .AddString("cat", "diagnostic")
                          .AddString("ph", "i")
                          .AddString("s", "t")
                          .AddInt("ts", Microseconds(event.time))
                          .AddInt("pid", pid)
                          .AddInt("tid", event.tid)
                          .AddRaw("args", InstantArgs(event).Text())
                          .Text());
    const char* phase = FlowPhase(event.kind);
    if (phase == nullptr || event.flowId == 0)
        return;
    mEvents.push_back(JsonObject()
                          .AddString("name", "backtrace " + event.stage)
                          .AddString("cat", "backtrace")
                          .AddString("ph", phase)
                          .AddInt("id", event.flowId)
                          .AddString("bp", "e")
                          .AddInt("ts", Microseconds(event.time))
                          .AddInt("pid", pid)
                          .AddInt("tid", event.tid)
                          .Text());
}

void TraceWriter::OnFinish(const RunResult& result) {
    std::vector<std::string> events;
    std::map<pid_t, bool> processes;
    for (const auto& [track, name] : mThreadNames)
        processes[track.pid] = true;
    for (const StageRecord& record : result.stages)
        processes[PidOf(record.pid)] = true;
    for (const auto& [pid, unused] : processes)
        events.push_back(Metadata("process_name", pid, pid, mTitle));
    for (const auto& [track, name] : mThreadNames)
        events.push_back(Metadata("thread_name", track.pid, track.tid, name));
    for (const StageRecord& record : result.stages)
        events.push_back(StageSlice(record, result.end));
    events.insert(events.end(), mEvents.begin(), mEvents.end());
    const std::string trace = JsonObject()
                                  .AddRaw("traceEvents", JsonArray(events))
                                  .AddString("displayTimeUnit", "ms")
                                  .Text();
    const bool printed = std::fprintf(mOut, "%s\n", trace.c_str()) >= 0;
    mWritten = std::fclose(mOut) == 0 && printed;
    mOut = nullptr;
}

// A stage the scan dropped runs on until its own end mark, or to the end of
// the log, where it is marked open.
std::string TraceWriter::StageSlice(const StageRecord& record, Clock::time_point end) const {
    const bool open = StillRunning(record);
    const Clock::time_point until = record.realEnd ? *record.realEnd : open ? end : record.closed;
    JsonObject args;
    args.AddInt("cost_ms", CostMs(record, end))
        .AddInt("threshold_ms", DecidingThreshold(record).ms)
        .AddString("outcome", OutcomeToken(record))
        .AddString("outcome_text", OutcomeText(record))
        .AddBool("open", open);
    return JsonObject()
        .AddString("name", record.stage)
        .AddString("cat", record.state == StageState::kDropped ? "dropped" : "stage")
        .AddString("ph", "X")
        .AddInt("ts", Microseconds(record.begun))
        .AddInt("dur", std::max<int64_t>(0, Microseconds(until) - Microseconds(record.begun)))
        .AddInt("pid", PidOf(record.pid))
        .AddInt("tid", record.tid)
        .AddRaw("args", args.Text())
        .Text();
}

std::string TraceWriter::Metadata(const char* name, pid_t pid, pid_t tid,
                                  const std::string& value) {
    return JsonObject()
        .AddString("name", name)
        .AddString("ph", "M")
        .AddInt("pid", pid)
        .AddInt("tid", tid)
        .AddRaw("args", JsonObject().AddString("name", value).Text())
        .Text();
}

pid_t TraceWriter::PidOf(pid_t pid) {
    return pid != 0 ? pid : getpid();
}

int64_t TraceWriter::Microseconds(Clock::time_point time) const {
    return std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(time - mStart).count());
}

}  // namespace wdctool
