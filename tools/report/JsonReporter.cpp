#include "JsonReporter.h"

#include <cstdio>

#include "DumpLines.h"
#include "EventNames.h"
#include "StageSummary.h"

namespace wdctool {
namespace {

// Innermost first, as the text shows them.
std::string InlinedJson(const std::vector<InlinedCall>& calls) {
    std::vector<std::string> values;
    for (const InlinedCall& call : calls) {
        values.push_back(JsonObject()
                             .AddString("function", call.function)
                             .AddString("source", call.source)
                             .Text());
    }
    return JsonArray(values);
}

std::string FramesJson(const std::vector<StackFrame>& frames) {
    std::vector<std::string> values;
    for (const StackFrame& frame : frames) {
        JsonObject object;
        object.AddInt("index", frame.index)
            .AddString("function", frame.function)
            .AddString("module", frame.module)
            .AddString("pc", brindle::PcText(frame.pc))
            .AddString("rel_pc", brindle::PcText(frame.relativePc))
            .AddString("build_id", frame.buildId)
            .AddBool("stuck_here", frame.marked);
        if (!frame.source.empty())
            object.AddString("source", frame.source);
        if (!frame.inlined.empty())
            object.AddRaw("inlined", InlinedJson(frame.inlined));
        values.push_back(object.Text());
    }
    return JsonArray(values);
}

// A stack's missing frames are explained only when some are missing.
void AddStack(JsonObject& object, const Event& e) {
    if (e.kind == EventKind::kStack) {
        object.AddInt("timer_id", e.timerId);
        if (!e.process.empty())
            object.AddString("process", e.process);
    } else if (!e.label.empty()) {
        object.AddString("label", e.label)
            .AddInt("open_ms", e.costMs)
            .AddInt("timeout_ms", e.timeoutMs);
    }
    object.AddBool("complete", e.complete);
    if (!e.detail.empty())
        object.AddString("missing_because", e.detail);
    object.AddRaw("frames", FramesJson(e.frames));
}

void AddDetails(JsonObject& object, const Event& e) {
    switch (e.kind) {
        case EventKind::kStageBegun:
            object.AddInt("timeout_ms", e.timeoutMs);
            return;
        case EventKind::kEvaluated:
            object.AddInt("cost_ms", e.costMs).AddInt("lv1_ms", e.lv1Ms).AddInt("lv2_ms", e.lv2Ms);
            return;
        case EventKind::kTimedOut:
            object.AddInt("cost_ms", e.costMs).AddInt("threshold_ms", e.thresholdMs);
            return;
        case EventKind::kStagesDropped:
            object.AddRaw("stages", JsonStringArray(e.stages));
            return;
        case EventKind::kJank:
            object.AddInt("cost_ms", e.costMs)
                .AddInt("level", e.level)
                .AddInt("threshold_ms", e.thresholdMs)
                .AddString("line", e.detail);
            return;
        case EventKind::kBacktraceRequested:
            object.AddInt("level", e.level).AddString("timer", e.timer).AddInt("flag", e.flag);
            return;
        case EventKind::kTimerAlreadyArmed:
            object.AddString("timer", e.timer);
            return;
        case EventKind::kTimerStarted:
        case EventKind::kTimerExpired:
            object.AddString("timer", e.timer).AddInt("timer_id", e.timerId).AddInt("flag", e.flag);
            return;
        case EventKind::kDumpEnd:
            object.AddInt("timer_id", e.timerId)
                .AddInt("threads", e.threads)
                .AddInt("unwound", e.unwound)
                .AddInt("elapsed_ms", e.elapsedMs);
            return;
        case EventKind::kStillOpen:
            object.AddInt("open_ms", e.costMs).AddInt("stage_tid", e.stageTid);
            return;
        case EventKind::kEndedAfter:
            object.AddInt("cost_ms", e.costMs).AddInt("over_ms", e.overMs);
            return;
        case EventKind::kBreach:
            object.AddInt("cost_ms", e.costMs)
                .AddInt("level", e.level)
                .AddInt("threshold_ms", e.thresholdMs)
                .AddInt("stage_tid", e.stageTid)
                .AddString("followed_by", e.detail);
            return;
        case EventKind::kStack:
        case EventKind::kSample:
            AddStack(object, e);
            return;
        default:
            return;
    }
}

}  // namespace

void JsonReporter::OnStart(const std::string& title, Clock::time_point start) {
    mStart = start;
    Write(Begin("start", start).AddString("title", title));
}

void JsonReporter::OnLogLine(const CapturedLine& line) {
    if (!mShowLog)
        return;
    Write(Begin("log", line.time)
              .AddString("thread", line.threadName)
              .AddInt("tid", line.tid)
              .AddString("tag", line.tag)
              .AddInt("priority", line.priority)
              .AddString("text", line.text));
}

void JsonReporter::OnEvent(const Event& event) {
    JsonObject object = Begin(EventName(event.kind), event.time);
    object.AddString("thread", event.thread).AddInt("pid", event.pid).AddInt("tid", event.tid);
    if (!event.stage.empty())
        object.AddString("stage", event.stage);
    if (!event.notes.empty())
        object.AddString("notes", event.notes);
    AddDetails(object, event);
    Write(object);
}

void JsonReporter::OnFinish(const RunResult& result) {
    for (const StageRecord& record : result.stages) {
        const Threshold threshold = DecidingThreshold(record);
        const StageCost cost = CostOf(record, result.end);
        JsonObject stage = Begin("stage", record.begun);
        stage.AddString("stage", record.stage)
            .AddString("thread", record.thread)
            .AddInt("pid", record.pid)
            .AddInt("tid", record.tid)
            .AddInt("cost_ms", cost.ms)
            .AddBool("cost_measured", cost.kind == CostKind::kMeasured)
            .AddString("cost_kind", CostKindToken(cost.kind));
        if (threshold.known)
            stage.AddInt("threshold_ms", threshold.ms);
        stage.AddInt("threshold_level", threshold.level)
            .AddString("breach", BreachToken(record))
            .AddString("outcome", OutcomeToken(record))
            .AddString("outcome_text", OutcomeText(record))
            .AddRaw("unknown", JsonStringArray(UnknownOf(record)));
        Write(stage);
    }
    for (const StageFigures& f : result.statistics) {
        Write(Begin("statistics", result.end)
                  .AddString("stage", f.stage)
                  .AddInt("runs", static_cast<int64_t>(f.runs))
                  .AddInt("count", static_cast<int64_t>(f.count))
                  .AddInt("p50_ms", f.p50Ms)
                  .AddInt("p90_ms", f.p90Ms)
                  .AddInt("p99_ms", f.p99Ms)
                  .AddInt("max_ms", f.maxMs)
                  .AddInt("lv1_breaches", static_cast<int64_t>(f.lv1Breaches))
                  .AddInt("lv2_breaches", static_cast<int64_t>(f.lv2Breaches))
                  .AddInt("dropped", static_cast<int64_t>(f.dropped))
                  .AddInt("never_ended", static_cast<int64_t>(f.neverEnded)));
    }
    Write(Begin("result", result.end)
              .AddBool("ok", result.missing.empty())
              .AddInt("expected", static_cast<int64_t>(result.expected))
              .AddRaw("missing", JsonStringArray(result.missing))
              .AddRaw("notes", JsonStringArray(result.notes)));
    std::fflush(mOut);
}

JsonObject JsonReporter::Begin(const char* event, Clock::time_point time) const {
    JsonObject object;
    object.AddString("event", event)
        .AddNumber("t", std::chrono::duration<double>(time - mStart).count());
    return object;
}

void JsonReporter::Write(const JsonObject& object) {
    std::fprintf(mOut, "%s\n", object.Text().c_str());
    if (mLive)
        std::fflush(mOut);
}

}  // namespace wdctool
