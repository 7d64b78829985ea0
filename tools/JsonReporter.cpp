#include "JsonReporter.h"

#include "EventNames.h"
#include "StageSummary.h"

namespace wdctool {
namespace {

std::string FramesJson(const std::vector<StackFrame>& frames) {
    std::vector<std::string> values;
    for (const StackFrame& frame : frames) {
        values.push_back(JsonObject()
                             .AddInt("index", frame.index)
                             .AddString("function", frame.function)
                             .AddString("module", frame.module)
                             .AddBool("stuck_here", frame.marked)
                             .Text());
    }
    return JsonArray(values);
}

void AddDetails(JsonObject& object, const RunEvent& e) {
    switch (e.type) {
        case RunEventType::kStageBegun:
            object.AddInt("timeout_ms", e.timeoutMs);
            return;
        case RunEventType::kStageEnded:
            object.AddInt("cost_ms", e.costMs).AddInt("lv1_ms", e.lv1Ms).AddInt("lv2_ms", e.lv2Ms);
            return;
        case RunEventType::kStageTimedOut:
            object.AddInt("cost_ms", e.costMs).AddInt("threshold_ms", e.thresholdMs);
            return;
        case RunEventType::kStagesDropped:
            object.AddRaw("stages", JsonStringArray(e.stages));
            return;
        case RunEventType::kJank:
            object.AddInt("cost_ms", e.costMs)
                .AddInt("level", e.level)
                .AddInt("threshold_ms", e.thresholdMs)
                .AddString("line", e.detail);
            return;
        case RunEventType::kBacktraceRequested:
            object.AddInt("level", e.level).AddString("timer", e.timer).AddInt("flag", e.flag);
            return;
        case RunEventType::kTimerAlreadyArmed:
            object.AddString("timer", e.timer);
            return;
        case RunEventType::kTimerArmed:
        case RunEventType::kTimerFired:
            object.AddString("timer", e.timer).AddInt("timer_id", e.timerId).AddInt("flag", e.flag);
            return;
        case RunEventType::kDumpWritten:
            object.AddInt("timer_id", e.timerId)
                .AddInt("threads", e.threads)
                .AddInt("unwound", e.unwound)
                .AddInt("elapsed_ms", e.elapsedMs);
            return;
        case RunEventType::kHungStack:
            object.AddInt("timer_id", e.timerId)
                .AddString("missing_because", e.detail)
                .AddRaw("frames", FramesJson(e.frames));
            return;
        case RunEventType::kEndMissed:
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

void JsonReporter::OnEvent(const RunEvent& event) {
    JsonObject object = Begin(EventName(event.type), event.time);
    object.AddString("thread", event.thread).AddInt("tid", event.tid);
    if (!event.stage.empty())
        object.AddString("stage", event.stage);
    AddDetails(object, event);
    Write(object);
}

void JsonReporter::OnFinish(const RunResult& result) {
    for (const StageRecord& record : result.stages) {
        const Threshold threshold = DecidingThreshold(record);
        Write(Begin("stage", record.begun)
                  .AddString("stage", record.stage)
                  .AddString("thread", record.thread)
                  .AddInt("tid", record.tid)
                  .AddInt("cost_ms", CostMs(record, result.end))
                  .AddBool("cost_measured", CostMeasured(record))
                  .AddInt("threshold_ms", threshold.ms)
                  .AddInt("threshold_level", threshold.level)
                  .AddString("outcome", OutcomeText(record)));
    }
    Write(Begin("result", result.end)
              .AddBool("ok", result.missing.empty())
              .AddInt("expected", static_cast<int64_t>(result.expected))
              .AddRaw("missing", JsonStringArray(result.missing)));
}

JsonObject JsonReporter::Begin(const char* event, Clock::time_point time) const {
    JsonObject object;
    object.AddString("event", event)
        .AddNumber("t", std::chrono::duration<double>(time - mStart).count());
    return object;
}

void JsonReporter::Write(const JsonObject& object) {
    std::fprintf(mOut, "%s\n", object.Text().c_str());
    std::fflush(mOut);
}

}  // namespace wdctool
