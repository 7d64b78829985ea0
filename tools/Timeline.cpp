#include "Timeline.h"

#include <brindle.h>

#include <algorithm>

#include "contract/LogContract.h"

namespace wdctool {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool WaitsForDump(const StageRecord& record) {
    return (record.flag & BRINDLE_FLAG_DUMP_BACKTRACE) != 0;
}

}  // namespace

bool HasOutcome(const StageRecord& record, Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return record.state == StageState::kEnded && record.costMs && record.breachLevel == 0;
        case Outcome::kJank:
            return record.report == Report::kJank;
        case Outcome::kBacktrace:
            return record.report == Report::kDumped ||
                   (record.report == Report::kFired && !WaitsForDump(record));
        case Outcome::kDropped:
            return record.state == StageState::kDropped;
    }
    return false;
}

bool IsRunOf(const StageRecord& record, const std::string& stage) {
    if (record.stage == stage)
        return true;
    const std::string prefix = stage + "-";
    return record.stage.rfind(prefix, 0) == 0 && AllDigits(record.stage.substr(prefix.size()));
}

std::vector<RunEvent> Timeline::Apply(const CapturedLine& line, const LogEvent& event) {
    switch (event.kind) {
        case LogEventKind::kMark:
            return OnMark(line, event);
        case LogEventKind::kBegun:
            return OnBegun(line, event);
        case LogEventKind::kEvaluated:
            return OnEvaluated(line, event);
        case LogEventKind::kExceeded:
            if (StageRecord* record = OpenStage(event.stage)) {
                record->breachLevel = event.level;
                record->breachThresholdMs = event.thresholdMs;
            }
            return {};
        case LogEventKind::kTimedOut:
            return OnTimedOut(line, event);
        case LogEventKind::kEnded:
            if (StageRecord* record = OpenStage(event.stage)) {
                Close(*record, StageState::kEnded, line.time);
            }
            return {};
        case LogEventKind::kEndMissed: {
            RunEvent missed = EventFor(RunEventType::kEndMissed, line, StageRecord{});
            missed.stage = event.stage;
            return {missed};
        }
        case LogEventKind::kJank:
            return OnJank(line, event);
        case LogEventKind::kBacktraceRequested:
            return OnBacktraceRequested(line, event);
        case LogEventKind::kTimerAlreadyArmed:
        case LogEventKind::kTimerStarted:
        case LogEventKind::kTimerExpired:
            return OnTimerEvent(line, event);
        case LogEventKind::kDumpBegin:
        case LogEventKind::kDumpThread:
        case LogEventKind::kDumpFrame:
        case LogEventKind::kDumpSame:
        case LogEventKind::kDumpSkipped:
        case LogEventKind::kDumpEnd:
            return OnDumpEvent(line, event);
        case LogEventKind::kWorkerCycle:
            mThreadLabels[line.tid] = "monitor";
            return {};
        case LogEventKind::kBacktraceThread:
            mThreadLabels[line.tid] = "backtrace";
            return {};
    }
    return {};
}

bool Timeline::BacktracesSettled() const {
    return std::none_of(mStages.begin(), mStages.end(), [](const StageRecord& record) {
        return record.report == Report::kRequested || record.report == Report::kArmed ||
               (record.report == Report::kFired && WaitsForDump(record));
    });
}

RunEvent Timeline::EventFor(RunEventType type, const CapturedLine& line,
                            const StageRecord& record) {
    RunEvent event;
    event.type = type;
    event.time = line.time;
    event.thread = ThreadLabel(line);
    event.tid = line.tid;
    event.stage = record.stage;
    event.timer = record.timer;
    event.timerId = record.timerId;
    event.flag = record.flag;
    event.level = record.breachLevel;
    event.thresholdMs = record.breachThresholdMs;
    event.costMs = record.costMs.value_or(0);
    return event;
}

std::string Timeline::ThreadLabel(const CapturedLine& line) const {
    const auto label = mThreadLabels.find(line.tid);
    return label != mThreadLabels.end() ? label->second : line.threadName;
}

StageRecord* Timeline::OpenStage(const std::string& stage) {
    const auto open = mOpen.find(stage);
    return open != mOpen.end() ? &mStages[open->second] : nullptr;
}

// The latest run of `stage` with a breach that no diagnostic has taken yet.
StageRecord* Timeline::Breached(const std::string& stage) {
    for (auto record = mStages.rbegin(); record != mStages.rend(); ++record) {
        if (record->stage == stage && record->breachLevel > 0 && record->report == Report::kNone) {
            return &*record;
        }
    }
    return nullptr;
}

StageRecord* Timeline::WithTimer(const std::string& timer, Report report) {
    for (StageRecord& record : mStages) {
        if (record.timer == timer && record.report == report)
            return &record;
    }
    return nullptr;
}

StageRecord* Timeline::WithTimerId(int timerId) {
    for (StageRecord& record : mStages) {
        if (record.timerId == timerId && record.report != Report::kNone)
            return &record;
    }
    return nullptr;
}

void Timeline::Close(StageRecord& record, StageState state, Clock::time_point time) {
    mOpen.erase(record.stage);
    record.state = state;
    record.closed = time;
}

std::vector<RunEvent> Timeline::OnMark(const CapturedLine& line, const LogEvent& event) {
    if (event.pointType == 0) {
        mPendingTimeout[line.tid] = event.timeoutMs;
        return {};
    }
    // The library logs nothing when the family end mark drops stages, so
    // the drop is read from the mark itself.
    if (event.pointType != 1 || event.stage != logcontract::kFamilyEndMark)
        return {};
    RunEvent dropped = EventFor(RunEventType::kStagesDropped, line, StageRecord{});
    dropped.stage = event.stage;
    for (StageRecord& record : mStages) {
        if (record.state == StageState::kOpen &&
            record.stage.find(logcontract::kFamilyEndMark) != std::string::npos) {
            dropped.stages.push_back(record.stage);
            Close(record, StageState::kDropped, line.time);
        }
    }
    return {dropped};
}

std::vector<RunEvent> Timeline::OnBegun(const CapturedLine& line, const LogEvent& event) {
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr) {
        StageRecord begun;
        begun.stage = event.stage;
        begun.thread = ThreadLabel(line);
        begun.tid = line.tid;
        begun.begun = line.time;
        mOpen[event.stage] = mStages.size();
        mStages.push_back(std::move(begun));
        record = &mStages.back();
    }
    // A second begin mark of an open stage keeps its first stamp but sets its time-out.
    record->timeoutMs = mPendingTimeout[line.tid];
    RunEvent begun = EventFor(RunEventType::kStageBegun, line, *record);
    begun.timeoutMs = record->timeoutMs;
    return {begun};
}

std::vector<RunEvent> Timeline::OnEvaluated(const CapturedLine& line, const LogEvent& event) {
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr)
        return {};
    record->costMs = event.costMs;
    record->lv1Ms = event.lv1Ms;
    record->lv2Ms = event.lv2Ms;
    RunEvent ended = EventFor(RunEventType::kStageEnded, line, *record);
    ended.lv1Ms = event.lv1Ms;
    ended.lv2Ms = event.lv2Ms;
    return {ended};
}

std::vector<RunEvent> Timeline::OnTimedOut(const CapturedLine& line, const LogEvent& event) {
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr)
        return {};
    record->costMs = event.costMs;
    record->breachLevel = 2;
    record->breachThresholdMs = event.thresholdMs;
    Close(*record, StageState::kTimedOut, line.time);
    return {EventFor(RunEventType::kStageTimedOut, line, *record)};
}

std::vector<RunEvent> Timeline::OnJank(const CapturedLine& line, const LogEvent& event) {
    StageRecord* record = Breached(event.stage);
    if (record != nullptr)
        record->report = Report::kJank;
    RunEvent jank = EventFor(RunEventType::kJank, line, record ? *record : StageRecord{});
    jank.stage = event.stage;
    jank.costMs = event.costMs;
    jank.detail = line.text;
    return {jank};
}

std::vector<RunEvent> Timeline::OnBacktraceRequested(const CapturedLine& line,
                                                     const LogEvent& event) {
    StageRecord* record = Breached(event.stage);
    StageRecord unknown;
    StageRecord& target = record != nullptr ? *record : unknown;
    target.report = Report::kRequested;
    target.timer =
        logcontract::BacktraceTimerName(event.encodeName, event.stage, std::to_string(event.tid));
    target.flag = event.flag;
    RunEvent requested = EventFor(RunEventType::kBacktraceRequested, line, target);
    requested.stage = event.stage;
    return {requested};
}

std::vector<RunEvent> Timeline::OnTimerEvent(const CapturedLine& line, const LogEvent& event) {
    StageRecord* record = nullptr;
    RunEventType type = RunEventType::kTimerFired;
    if (event.kind == LogEventKind::kTimerAlreadyArmed) {
        record = WithTimer(event.timer, Report::kRequested);
        if (record != nullptr)
            record->report = Report::kAlreadyArmed;
        type = RunEventType::kTimerAlreadyArmed;
    } else if (event.kind == LogEventKind::kTimerStarted) {
        record = WithTimer(event.timer, Report::kRequested);
        if (record != nullptr) {
            record->report = Report::kArmed;
            record->timerId = event.timerId;
        }
        type = RunEventType::kTimerArmed;
    } else {
        record = WithTimerId(event.timerId);
        if (record != nullptr)
            record->report = Report::kFired;
    }
    // Timers that no stage of this run asked for are none of the tool's business.
    if (record == nullptr)
        return {};
    return {EventFor(type, line, *record)};
}

std::vector<RunEvent> Timeline::OnDumpEvent(const CapturedLine& line, const LogEvent& event) {
    if (event.kind == LogEventKind::kDumpBegin) {
        mDumps.push_back(DumpRecord{event.timerId, false, {}, {}});
        return {};
    }
    if (mDumps.empty() || mDumps.back().finished)
        return {};
    DumpRecord& dump = mDumps.back();
    switch (event.kind) {
        case LogEventKind::kDumpFrame:
            dump.frames[event.tid].push_back({event.index, event.module, event.function, false});
            return {};
        case LogEventKind::kDumpSame: {
            const std::vector<StackFrame> frames = dump.frames[event.sameAs];
            dump.frames[event.tid] = frames;
            return {};
        }
        case LogEventKind::kDumpSkipped:
            dump.skipped[event.tid] = event.text;
            return {};
        case LogEventKind::kDumpEnd:
            break;
        default:
            return {};
    }
    dump.finished = true;
    StageRecord* record = WithTimerId(event.timerId);
    if (record != nullptr)
        record->report = Report::kDumped;
    RunEvent written = EventFor(RunEventType::kDumpWritten, line, record ? *record : StageRecord{});
    written.timerId = event.timerId;
    written.threads = event.threads;
    written.unwound = event.unwound;
    written.elapsedMs = event.elapsedMs;
    return {written};
}

}  // namespace wdctool
