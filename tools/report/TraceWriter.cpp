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
// request starts the flow, the timer's arming and expiry and the dump
// continue it, the hung thread's stack ends it, on that thread's track.
const char* FlowPhase(EventKind kind) {
    switch (kind) {
        case EventKind::kBacktraceRequested:
        case EventKind::kBreach:
        case EventKind::kTimedOut:
            return "s";
        case EventKind::kTimerStarted:
        case EventKind::kTimerExpired:
        case EventKind::kDumpEnd:
            return "t";
        case EventKind::kStack:
            return "f";
        default:
            return nullptr;
    }
}

// The category of every diagnostic instant. A viewer binds a flow step to
// the event of the same category, track and time.
constexpr char kDiagnosticCategory[] = "diagnostic";
// The capital form: the older "i" is an instant to Perfetto and
// chrome://tracing but to no track of DevTools' trace engine.
constexpr char kInstantPhase[] = "I";

bool IsNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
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
    NameThread(PidOf(line.pid), line.tid, line.threadName);
}

// A name outlives the bare ids that lines logged before it carry.
void TraceWriter::NameThread(pid_t pid, pid_t tid, const std::string& name) {
    if (tid == 0 || name.empty())
        return;
    std::string& known = mThreadNames[Track{pid, tid}];
    if (known.empty() || !IsNumber(name))
        known = name;
}

void TraceWriter::OnEvent(const Event& event) {
    const pid_t pid = PidOf(event.pid);
    if (event.kind != EventKind::kStack && event.kind != EventKind::kSample)
        NameThread(pid, event.tid, event.thread);
    for (const auto& [tid, name] : event.threadNames)
        NameThread(pid, tid, name);
    if (!event.process.empty())
        mProcessNames[pid] = event.process;
    if (!IsInstant(event.kind))
        return;
    mEvents.push_back(JsonObject()
                          .AddString("name", InstantName(event))
                          .AddString("cat", kDiagnosticCategory)
                          .AddString("ph", kInstantPhase)
                          .AddString("s", "t")
                          .AddInt("ts", Microseconds(event.time))
                          .AddInt("pid", pid)
                          .AddInt("tid", event.tid)
                          .AddRaw("args", InstantArgs(event).Text())
                          .Text());
    const char* phase = FlowPhase(event.kind);
    if (phase == nullptr || event.flowId == 0)
        return;
    // Without the debug lines the flow starts where the log first tells of
    // the request: its breach line, or the timer.
    if (mFlowsStarted.insert(event.flowId).second)
        phase = "s";
    mEvents.push_back(JsonObject()
                          .AddString("name", "backtrace " + event.stage)
                          .AddString("cat", kDiagnosticCategory)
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
    for (const StageRecord& record : result.stages)
        NameThread(PidOf(record.pid), record.tid, record.thread);
    std::map<pid_t, std::string> processes = mProcessNames;
    for (const auto& [track, name] : mThreadNames)
        processes.emplace(track.pid, "");
    for (const StageRecord& record : result.stages)
        processes.emplace(PidOf(record.pid), "");
    // A run's own process is named by its title; a process of a captured log
    // that no dump named, by its id.
    for (const auto& [pid, name] : processes) {
        const std::string shown = !name.empty()     ? name
                                  : pid == getpid() ? mTitle
                                                    : "process " + std::to_string(pid);
        events.push_back(Metadata("process_name", pid, pid, shown));
    }
    for (const auto& [track, name] : mThreadNames)
        events.push_back(Metadata("thread_name", track.pid, track.tid, name));
    for (const StageRecord& record : result.stages)
        events.push_back(StageSlice(record, result.end));
    events.insert(events.end(), mEvents.begin(), mEvents.end());
    // A long log's trace holds the stages its table lists; the others are
    // counted in the statistics, and the file says how many.
    size_t runs = 0;
    for (const StageFigures& figures : result.statistics)
        runs += figures.runs;
    const size_t leftOut = runs > result.stages.size() ? runs - result.stages.size() : 0;
    JsonObject metadata;
    metadata.AddInt("stages_in_trace", static_cast<int64_t>(result.stages.size()))
        .AddInt("stages_left_out", static_cast<int64_t>(leftOut));
    if (leftOut > 0)
        metadata.AddString("left_out_because",
                           "within their thresholds in a long log; counted in the statistics");
    const std::string trace = JsonObject()
                                  .AddRaw("traceEvents", JsonArray(events))
                                  .AddString("displayTimeUnit", "ms")
                                  .AddRaw("metadata", metadata.Text())
                                  .Text();
    const bool printed = std::fprintf(mOut, "%s\n", trace.c_str()) >= 0;
    mWritten = std::fclose(mOut) == 0 && printed;
    mOut = nullptr;
}

// A stage the scan dropped runs on until its own end mark, or to the end of
// the log, where it is marked open. A cost the library measured gives the
// slice its length: log stamps may be whole seconds.
std::string TraceWriter::StageSlice(const StageRecord& record, Clock::time_point end) const {
    const bool open = StillRunning(record);
    const Clock::time_point until = record.realEnd ? *record.realEnd : open ? end : record.closed;
    const StageCost cost = CostOf(record, end);
    const int64_t stamped = std::max<int64_t>(0, Microseconds(until) - Microseconds(record.begun));
    const int64_t duration = cost.kind == CostKind::kMeasured ? int64_t{cost.ms} * 1000 : stamped;
    const Threshold threshold = DecidingThreshold(record);
    JsonObject args;
    args.AddInt("cost_ms", cost.ms)
        .AddString("cost_kind", CostKindToken(cost.kind))
        .AddInt("threshold_ms", threshold.ms)
        .AddString("outcome", OutcomeToken(record))
        .AddString("outcome_text", OutcomeText(record))
        .AddBool("open", open);
    return JsonObject()
        .AddString("name", record.stage)
        .AddString("cat", record.state == StageState::kDropped ? "dropped" : "stage")
        .AddString("ph", "X")
        .AddInt("ts", Microseconds(record.begun))
        .AddInt("dur", duration)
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
