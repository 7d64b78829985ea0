#include "Timeline.h"

#include <brindle.h>

#include <algorithm>

#include "LineFormat.h"
#include "TellingFrame.h"
#include "TextPieces.h"
#include "contract/LogContract.h"

namespace wdctool {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two lines of the default priority name the same run of a stage when it
// began (by their ages) before the last line that saw it under way; log
// stamps of whole seconds leave that much doubt.
constexpr auto kSameRunSlack = std::chrono::seconds(1);

Clock::time_point Before(Clock::time_point time, int32_t ms) {
    return time - std::chrono::milliseconds(std::max(ms, 0));
}

// A sample's label: the stage, how long it had been open, its time-out.
struct SampleLabel {
    std::string stage;
    int32_t openMs = 0;
    int32_t timeoutMs = 0;
};

SampleLabel ReadSampleLabel(const std::string& label) {
    static const LineFormat* format = new LineFormat(logcontract::kSampleLabel);
    std::vector<std::string_view> fields;
    SampleLabel read;
    if (!format->Match(label, fields)) {
        read.stage = label;  // an older service's label: the bare name
        return read;
    }
    read.stage = std::string(fields[0]);
    read.openMs = std::atoi(std::string(fields[1]).c_str());
    read.timeoutMs = std::atoi(std::string(fields[2]).c_str());
    return read;
}

}  // namespace

bool StageOfTimer(const std::string& timer, std::string& stage, pid_t& tid) {
    constexpr std::string_view kStart = "wdc-", kThread = "-tid";
    const size_t code = timer.find('-', kStart.size());
    const size_t thread = timer.rfind(kThread);
    if (!StartsWith(timer, kStart) || code == std::string::npos || thread == std::string::npos ||
        thread <= code + 1 || !AllDigits(timer.substr(thread + kThread.size())))
        return false;
    stage = timer.substr(code + 1, thread - code - 1);
    tid = static_cast<pid_t>(std::atol(timer.c_str() + thread + kThread.size()));
    return true;
}

namespace {

bool IsBacktraceTimer(const std::string& timer) {
    std::string stage;
    pid_t tid = 0;
    return StageOfTimer(timer, stage, tid);
}

}  // namespace

bool WaitsForDump(const StageRecord& record) {
    return (record.flag & BRINDLE_FLAG_DUMP_BACKTRACE) != 0;
}

bool StillRunning(const StageRecord& record) {
    return record.state == StageState::kOpen ||
           (record.state == StageState::kTimedOut && !record.realEnd);
}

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

bool IsRunOf(const std::string& recordStage, const std::string& stage) {
    if (recordStage == stage)
        return true;
    const std::string prefix = stage + "-";
    return recordStage.rfind(prefix, 0) == 0 && AllDigits(recordStage.substr(prefix.size()));
}

std::string BaseStageName(const std::string& stage) {
    const size_t dash = stage.rfind('-');
    if (dash == std::string::npos || dash == 0 || !AllDigits(stage.substr(dash + 1)))
        return stage;
    return stage.substr(0, dash);
}

std::vector<Event> Timeline::Apply(const CapturedLine& line, const Event& event) {
    if (line.tid != 0 && !line.threadName.empty())
        mLineThreadNames[line.tid] = line.threadName;
    switch (event.kind) {
        case EventKind::kMark:
            return OnMark(line, event);
        case EventKind::kStageBegun:
            return OnBegun(line, event);
        case EventKind::kEvaluated:
            return OnEvaluated(line, event);
        case EventKind::kExceeded:
            if (StageRecord* record = OpenStage(event.stage)) {
                record->breachLevel = event.level;
                record->breachThresholdMs = event.thresholdMs;
            }
            return {};
        case EventKind::kTimedOut:
            return OnTimedOut(line, event);
        case EventKind::kStageDeleted:
            if (StageRecord* record = OpenStage(event.stage))
                Close(*record, StageState::kEnded, line.time);
            return {};
        case EventKind::kEndMissed:
            return OnEndMissed(line, event);
        case EventKind::kJank:
            return OnJank(line, event);
        case EventKind::kBacktraceRequested:
            return OnBacktraceRequested(line, event);
        case EventKind::kTimerAlreadyArmed:
        case EventKind::kTimerStarted:
        case EventKind::kTimerExpired:
            return OnTimerEvent(line, event);
        case EventKind::kStillOpen:
        case EventKind::kEndedAfter:
            return OnLateStage(line, event);
        case EventKind::kBreach:
            return OnBreach(line, event);
        case EventKind::kDumpBegin:
        case EventKind::kDumpThread:
        case EventKind::kDumpFrame:
        case EventKind::kDumpSame:
        case EventKind::kDumpSkipped:
        case EventKind::kDumpEnd:
            return OnDumpEvent(line, event);
        case EventKind::kSampleBegin:
        case EventKind::kSampleFrame:
        case EventKind::kSampleEnd:
        case EventKind::kSampleSkipped:
            return OnSampleEvent(line, event);
        // Formats without a thread id give every line thread 0, which
        // names no thread.
        case EventKind::kWorkerCycle:
            if (line.tid != 0)
                mThreadLabels[line.tid] = "monitor";
            return {};
        case EventKind::kBacktraceThread:
            if (line.tid != 0)
                mThreadLabels[line.tid] = "backtrace";
            return {};
        case EventKind::kTimerEnded:
        case EventKind::kStagesDropped:
        case EventKind::kStack:
        case EventKind::kSample:
            return {};
    }
    return {};
}

std::vector<Event> Timeline::Finish(Clock::time_point end) {
    std::vector<Event> events = CutDump(end);
    for (auto& [tid, pending] : mSamples)
        events.push_back(SampleDone(std::move(pending), false));
    mSamples.clear();
    return events;
}

// A stage still open, or dropped by the scan and not yet ended, stays
// (at most `keep` of them) however old: its end may come much later.
std::vector<StageRecord> Timeline::TakeOldStages(size_t keep) {
    if (mStages.size() <= keep)
        return {};
    const size_t old = mStages.size() - keep;
    std::vector<StageRecord> taken;
    std::vector<StageRecord> kept;
    taken.reserve(old);
    kept.reserve(mStages.size() - old + keep);
    for (size_t i = 0; i < mStages.size(); ++i) {
        const bool awaited = StillRunning(mStages[i]);
        if (i < old && !(awaited && kept.size() < keep))
            taken.push_back(std::move(mStages[i]));
        else
            kept.push_back(std::move(mStages[i]));
    }
    mStages = std::move(kept);
    mOpen.clear();
    for (size_t i = 0; i < mStages.size(); ++i) {
        if (mStages[i].state == StageState::kOpen && !mStages[i].fromDefaultLines)
            mOpen[mStages[i].stage] = i;
    }
    return taken;
}

bool Timeline::BacktracesSettled() const {
    return std::none_of(mStages.begin(), mStages.end(), [](const StageRecord& record) {
        return record.report == Report::kRequested || record.report == Report::kArmed ||
               (record.report == Report::kFired && WaitsForDump(record));
    });
}

bool Timeline::Idle() const {
    return (!mDump || mDump->finished) && mSamples.empty() &&
           std::none_of(mStages.begin(), mStages.end(), StillRunning);
}

std::string Timeline::ThreadName(pid_t tid) const {
    const auto name = mThreadNames.find(tid);
    return name != mThreadNames.end() ? name->second : "";
}

Event Timeline::EventFor(EventKind kind, const CapturedLine& line, const StageRecord& record) {
    Event event;
    event.kind = kind;
    event.time = line.time;
    event.thread = ThreadLabel(line);
    event.pid = line.pid;
    event.tid = line.tid;
    event.stage = record.stage;
    event.timer = record.timer;
    event.timerId = record.timerId;
    event.flag = record.flag;
    event.level = record.breachLevel;
    event.thresholdMs = record.breachThresholdMs;
    event.costMs = record.costMs.value_or(0);
    event.flowId = record.flowId;
    event.notes = record.notes;
    return event;
}

std::string Timeline::ThreadLabel(const CapturedLine& line) const {
    if (!line.threadName.empty() && mThreadLabels.count(line.tid) == 0)
        return line.threadName;
    return ThreadLabelOf(line.tid);
}

std::string Timeline::ThreadLabelOf(pid_t tid) const {
    for (const auto* names : {&mThreadLabels, &mLineThreadNames}) {
        const auto label = names->find(tid);
        if (label != names->end())
            return label->second;
    }
    const std::string named = ThreadName(tid);
    return named.empty() ? std::to_string(tid) : named;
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

// The latest run of `stage` that the scan dropped and that the line `by`
// has not been seen for: its end mark comes before the library's "ended
// after" line.
StageRecord* Timeline::Dropped(const std::string& stage, EventKind by) {
    for (auto record = mStages.rbegin(); record != mStages.rend(); ++record) {
        const bool open = by == EventKind::kEndedAfter ? !record->realCostMs : !record->realEnd;
        if (record->stage == stage && record->state == StageState::kTimedOut && open)
            return &*record;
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

StageRecord& Timeline::RunNamedBy(const CapturedLine& line, const std::string& stage,
                                  int32_t openMs, pid_t tid) {
    const Clock::time_point begun = Before(line.time, openMs);
    StageRecord* latest = nullptr;
    for (auto record = mStages.rbegin(); record != mStages.rend(); ++record) {
        if (record->stage != stage)
            continue;
        latest = latest != nullptr ? latest : &*record;
        const bool sameRun = !record->fromDefaultLines || begun <= record->lastSeen + kSameRunSlack;
        if (StillRunning(*record) && sameRun) {
            latest = &*record;
            break;
        }
    }
    // With the debug lines on, every run has its record: a late line belongs
    // to the latest.
    if (latest == nullptr || (!mSawBeginMarks && !StillRunning(*latest))) {
        StageRecord made;
        made.stage = stage;
        made.pid = line.pid;
        made.tid = tid;
        made.thread = tid != 0 ? ThreadLabelOf(tid) : "";
        made.begun = begun;
        made.fromDefaultLines = true;
        mStages.push_back(std::move(made));
        latest = &mStages.back();
    }
    latest->lastSeen = std::max(latest->lastSeen, line.time);
    if (latest->tid == 0 && tid != 0) {
        latest->tid = tid;
        latest->thread = ThreadLabelOf(tid);
    }
    return *latest;
}

// The run a backtrace timer is for: the one that armed it, else the one
// whose breach line asked for it, else a record made from its name.
StageRecord& Timeline::RecordOfTimer(const CapturedLine& line, const std::string& timer) {
    for (auto record = mStages.rbegin(); record != mStages.rend(); ++record) {
        if (record->timer == timer && record->report != Report::kDumped)
            return *record;
    }
    std::string stage;
    pid_t tid = 0;
    if (!StageOfTimer(timer, stage, tid))
        stage = timer;
    StageRecord& record = RunNamedBy(line, stage, 0, tid);
    if (record.report == Report::kNone) {
        record.report = Report::kRequested;
        record.flowId = mNextFlowId++;
    }
    record.timer = timer;
    return record;
}

void Timeline::Close(StageRecord& record, StageState state, Clock::time_point time) {
    const auto open = mOpen.find(record.stage);
    if (open != mOpen.end() && &mStages[open->second] == &record)
        mOpen.erase(open);
    record.state = state;
    record.closed = time;
}

std::vector<Event> Timeline::OnMark(const CapturedLine& line, const Event& event) {
    if (event.pointType == 0) {
        mPendingTimeout[line.tid] = event.timeoutMs;
        return {};
    }
    // The library logs nothing when the family end mark drops stages, so
    // the drop is read from the mark itself.
    if (event.pointType != 1 || event.stage != logcontract::kFamilyEndMark)
        return {};
    Event dropped = EventFor(EventKind::kStagesDropped, line, StageRecord{});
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

std::vector<Event> Timeline::OnBegun(const CapturedLine& line, const Event& event) {
    mSawBeginMarks = true;
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr) {
        StageRecord begun;
        begun.stage = event.stage;
        begun.thread = ThreadLabel(line);
        begun.pid = line.pid;
        begun.tid = line.tid;
        begun.begun = line.time;
        mOpen[event.stage] = mStages.size();
        mStages.push_back(std::move(begun));
        record = &mStages.back();
    }
    // A second begin mark of an open stage keeps its first stamp but sets its time-out.
    record->timeoutMs = mPendingTimeout[line.tid];
    Event begun = EventFor(EventKind::kStageBegun, line, *record);
    begun.timeoutMs = record->timeoutMs;
    return {begun};
}

std::vector<Event> Timeline::OnEvaluated(const CapturedLine& line, const Event& event) {
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr)
        return {};
    record->costMs = event.costMs;
    record->lv1Ms = event.lv1Ms;
    record->lv2Ms = event.lv2Ms;
    Event ended = EventFor(EventKind::kEvaluated, line, *record);
    ended.lv1Ms = event.lv1Ms;
    ended.lv2Ms = event.lv2Ms;
    return {ended};
}

std::vector<Event> Timeline::OnTimedOut(const CapturedLine& line, const Event& event) {
    StageRecord* record = OpenStage(event.stage);
    if (record == nullptr)
        return {};
    record->costMs = event.costMs;
    record->breachLevel = 2;
    record->breachThresholdMs = event.thresholdMs;
    Close(*record, StageState::kTimedOut, line.time);
    return {EventFor(EventKind::kTimedOut, line, *record)};
}

// The end mark of a stage the scan dropped: where the stage really ended.
std::vector<Event> Timeline::OnEndMissed(const CapturedLine& line, const Event& event) {
    StageRecord* record = Dropped(event.stage, event.kind);
    if (record != nullptr)
        record->realEnd = line.time;
    Event missed = EventFor(EventKind::kEndMissed, line, record ? *record : StageRecord{});
    missed.stage = event.stage;
    return {missed};
}

std::vector<Event> Timeline::OnJank(const CapturedLine& line, const Event& event) {
    StageRecord* record = Breached(event.stage);
    if (record != nullptr)
        record->report = Report::kJank;
    Event jank = EventFor(EventKind::kJank, line, record ? *record : StageRecord{});
    jank.stage = event.stage;
    jank.costMs = event.costMs;
    jank.detail = line.text;
    return {jank};
}

std::vector<Event> Timeline::OnBacktraceRequested(const CapturedLine& line, const Event& event) {
    StageRecord* record = Breached(event.stage);
    StageRecord unknown;
    StageRecord& target = record != nullptr ? *record : unknown;
    target.report = Report::kRequested;
    // The request names the stage's thread, which a log without thread ids
    // tells nowhere else.
    if (target.tid == 0 && event.tid > 0) {
        target.tid = event.tid;
        target.thread = std::to_string(event.tid);
    }
    target.timer =
        logcontract::BacktraceTimerName(event.encodeName, event.stage, std::to_string(event.tid));
    target.flag = event.flag;
    target.flowId = mNextFlowId++;
    Event requested = EventFor(EventKind::kBacktraceRequested, line, target);
    requested.stage = event.stage;
    return {requested};
}

std::vector<Event> Timeline::OnTimerEvent(const CapturedLine& line, const Event& event) {
    StageRecord* record = nullptr;
    if (event.kind == EventKind::kTimerAlreadyArmed) {
        record = WithTimer(event.timer, Report::kRequested);
        if (record != nullptr)
            record->report = Report::kAlreadyArmed;
    } else if (event.kind == EventKind::kTimerStarted) {
        record = WithTimer(event.timer, Report::kRequested);
        // Without the debug lines, the request is known from its breach line
        // or from the timer's name alone.
        if (record == nullptr && IsBacktraceTimer(event.timer))
            record = &RecordOfTimer(line, event.timer);
        if (record != nullptr) {
            record->report = Report::kArmed;
            record->timerId = event.timerId;
            record->flag = event.flag;
        }
    } else {
        record = WithTimerId(event.timerId);
        if (record == nullptr && IsBacktraceTimer(event.timer)) {
            record = &RecordOfTimer(line, event.timer);
            record->timerId = event.timerId;
            record->flag = event.flag;
        }
        if (record != nullptr)
            record->report = Report::kFired;
    }
    // Timers that no stage of this log asked for are none of the tool's business.
    if (record == nullptr)
        return {};
    return {EventFor(event.kind, line, *record)};
}

// The library's own word on a stage the scan dropped: still open, or ended.
std::vector<Event> Timeline::OnLateStage(const CapturedLine& line, const Event& event) {
    const bool ended = event.kind == EventKind::kEndedAfter;
    if (!ended && line.tid != 0)
        mThreadLabels[line.tid] = "monitor";  // the scan writes "still open"
    StageRecord* record = Dropped(event.stage, event.kind);
    if (record == nullptr)
        record = &RunNamedBy(line, event.stage, event.costMs, ended ? 0 : event.tid);
    if (record->state == StageState::kOpen) {
        // Its drop was not in the log: the scan's lines are debug lines.
        Close(*record, StageState::kTimedOut, line.time);
        record->breachLevel = 2;
    }
    record->lastSeen = std::max(record->lastSeen, line.time);
    if (ended) {
        record->realEnd = line.time;
        record->realCostMs = event.costMs;
        if (record->timeoutMs == 0)
            record->timeoutMs = event.costMs - event.overMs;
        if (record->breachThresholdMs == 0)
            record->breachThresholdMs = record->timeoutMs;
    } else {
        record->seenOpenMs = std::max(record->seenOpenMs, event.costMs);
    }
    Event late = EventFor(event.kind, line, *record);
    late.stage = event.stage;
    late.costMs = event.costMs;
    late.overMs = event.overMs;
    late.stageTid = event.tid;
    return {late};
}

// The warning line of a breach. With the debug lines on, the evaluation's or
// the scan's lines told it already; without them it is all the log says.
std::vector<Event> Timeline::OnBreach(const CapturedLine& line, const Event& event) {
    const bool atEndMark = event.flag == 1;
    if (!atEndMark && line.tid != 0)
        mThreadLabels[line.tid] = "monitor";
    StageRecord* record = atEndMark ? OpenStage(event.stage) : nullptr;
    for (auto r = mStages.rbegin(); record == nullptr && r != mStages.rend(); ++r) {
        if (r->stage == event.stage && r->state == StageState::kTimedOut && r->breachLevel > 0 &&
            !r->breachAnnounced && !r->fromDefaultLines)
            record = &*r;
    }
    const bool told = record != nullptr && record->breachLevel > 0;
    if (record == nullptr)
        record = &RunNamedBy(line, event.stage, event.costMs, event.tid);
    record->breachAnnounced = true;
    record->notes = event.notes;
    if (event.detail == logcontract::kBreachFollowedByBacktrace &&
        record->report == Report::kNone) {
        record->report = Report::kRequested;
        record->flowId = mNextFlowId++;
    }
    if (told)
        return {};
    record->costMs = event.costMs;
    record->breachLevel = event.level;
    record->breachThresholdMs = event.thresholdMs;
    (event.level == 1 ? record->lv1Ms : record->lv2Ms) = event.thresholdMs;
    if (event.level == 2)
        record->timeoutMs = event.thresholdMs;
    if (!record->fromDefaultLines)
        return {};  // an open run whose evaluation lines were lost: its end mark's lines follow
    Close(*record, atEndMark ? StageState::kEnded : StageState::kTimedOut, line.time);
    Event breach = EventFor(atEndMark ? EventKind::kBreach : EventKind::kTimedOut, line, *record);
    breach.detail = event.detail;
    breach.stageTid = event.tid;
    return {breach};
}

std::vector<Event> Timeline::OnDumpEvent(const CapturedLine& line, const Event& event) {
    if (event.kind == EventKind::kDumpBegin) {
        // A dump begun before the last one ended: the last one was cut off.
        std::vector<Event> events = CutDump(line.time);
        mDump = DumpRecord{};
        mDump->timerId = event.timerId;
        mDump->pid = event.pid != 0 ? event.pid : line.pid;
        mDump->process = event.detail;
        mDump->timer = event.timer;
        // A log that starts after the timer's arming, or without the debug
        // lines, has the dump name its stage.
        if (WithTimerId(event.timerId) == nullptr && IsBacktraceTimer(event.timer)) {
            StageRecord& record = RecordOfTimer(line, event.timer);
            record.timerId = event.timerId;
            record.report = Report::kFired;
        }
        return events;
    }
    if (event.kind == EventKind::kDumpEnd)
        return OnDumpEnd(line, event);
    if (!mDump || mDump->finished)
        return {};
    DumpRecord& dump = *mDump;
    switch (event.kind) {
        case EventKind::kDumpThread:
            dump.names[event.tid] = event.detail;
            mThreadNames[event.tid] = event.detail;
            if (!event.notes.empty())
                dump.notes[event.tid] = event.notes;
            if (event.focus)
                dump.focusTid = event.tid;
            return {};
        case EventKind::kDumpFrame:
            dump.frames[event.tid].push_back(event.frames.front());
            return {};
        case EventKind::kDumpSame: {
            const std::vector<StackFrame> frames = dump.frames[event.sameAs];
            dump.frames[event.tid] = frames;
            return {};
        }
        case EventKind::kDumpSkipped:
            dump.skipped[event.tid] = event.detail;
            return {};
        default:
            return {};
    }
}

std::vector<Event> Timeline::OnDumpEnd(const CapturedLine& line, const Event& event) {
    // An end without its begin, or of another timer, ends nothing.
    if (!mDump || mDump->finished || mDump->timerId != event.timerId)
        return {};
    DumpRecord& dump = *mDump;
    dump.finished = true;
    StageRecord* record = WithTimerId(event.timerId);
    if (record != nullptr)
        record->report = Report::kDumped;
    std::vector<Event> events;
    Event written = EventFor(EventKind::kDumpEnd, line, record ? *record : StageRecord{});
    written.timerId = event.timerId;
    written.threads = event.threads;
    written.unwound = event.unwound;
    written.elapsedMs = event.elapsedMs;
    written.process = dump.process;
    events.push_back(written);
    if (mFocusStacks) {
        Event stack = FocusStack(dump, line.time);
        stack.stage = written.stage;
        stack.flowId = written.flowId;
        events.push_back(std::move(stack));
    }
    return events;
}

std::vector<Event> Timeline::CutDump(Clock::time_point time) {
    if (!mDump || mDump->finished)
        return {};
    DumpRecord& dump = *mDump;
    dump.finished = true;
    StageRecord* record = WithTimerId(dump.timerId);
    if (record != nullptr && record->report != Report::kDumped) {
        // Shown as far as it goes: the stage's outcome is a dump, cut short.
        record->report = Report::kDumped;
        record->dumpIncomplete = true;
    }
    if (!mFocusStacks)
        return {};
    Event stack = FocusStack(dump, time);
    stack.complete = false;
    if (record != nullptr) {
        stack.stage = record->stage;
        stack.flowId = record->flowId;
    }
    return {stack};
}

Event Timeline::FocusStack(const DumpRecord& dump, Clock::time_point time) {
    Event stack;
    stack.kind = EventKind::kStack;
    stack.time = time;
    stack.pid = dump.pid;
    stack.tid = dump.focusTid;
    stack.timerId = dump.timerId;
    stack.timer = dump.timer;
    stack.process = dump.process;
    stack.threadNames = dump.names;
    const auto name = dump.names.find(dump.focusTid);
    stack.thread = name != dump.names.end() ? name->second : std::to_string(dump.focusTid);
    const auto frames = dump.frames.find(dump.focusTid);
    if (frames != dump.frames.end())
        stack.frames = frames->second;
    const auto notes = dump.notes.find(dump.focusTid);
    if (notes != dump.notes.end())
        stack.notes = notes->second;
    MarkTellingFrame(stack.frames);
    const auto skipped = dump.skipped.find(dump.focusTid);
    stack.detail = skipped != dump.skipped.end() ? skipped->second
                   : dump.focusTid == 0          ? "no focus thread in the dump"
                   : stack.frames.empty()        ? "not in the dump"
                                                 : "";
    return stack;
}

std::vector<Event> Timeline::OnSampleEvent(const CapturedLine& line, const Event& event) {
    const auto pending = mSamples.find(event.tid);
    switch (event.kind) {
        case EventKind::kSampleBegin: {
            std::vector<Event> events;
            if (pending != mSamples.end()) {
                events.push_back(SampleDone(std::move(pending->second), false));
                mSamples.erase(pending);
            }
            Event sample = SampleOf(line, event.tid, event.detail);
            mSamples[event.tid] = {line.time, ThreadLabelOf(event.tid), std::move(sample)};
            return events;
        }
        case EventKind::kSampleFrame:
            if (pending != mSamples.end())
                pending->second.sample.frames.push_back(event.frames.front());
            return {};
        case EventKind::kSampleEnd: {
            if (pending == mSamples.end())
                return {};
            PendingSample done = std::move(pending->second);
            mSamples.erase(pending);
            done.sample.elapsedMs = event.elapsedMs;
            return {SampleDone(std::move(done), true)};
        }
        default: {
            Event skipped = SampleOf(line, event.tid, event.stage);
            skipped.time = line.time;
            skipped.thread = ThreadLabelOf(event.tid);  // the line is the service's
            skipped.detail = event.detail;
            return {skipped};
        }
    }
}

// A sample names its stage and how long it had been open: a run a capture
// without the debug lines knows of in no other way.
Event Timeline::SampleOf(const CapturedLine& line, pid_t tid, const std::string& label) {
    const SampleLabel read = ReadSampleLabel(label);
    Event sample;
    sample.kind = EventKind::kSample;
    sample.pid = line.pid;
    sample.tid = tid;
    sample.stage = read.stage;
    sample.label = label;
    sample.costMs = read.openMs;
    sample.timeoutMs = read.timeoutMs;
    if (read.stage.empty())
        return sample;
    StageRecord& record = RunNamedBy(line, read.stage, read.openMs, tid);
    record.seenOpenMs = std::max(record.seenOpenMs, read.openMs);
    if (record.timeoutMs == 0)
        record.timeoutMs = read.timeoutMs;
    return sample;
}

Event Timeline::SampleDone(PendingSample pending, bool complete) {
    Event sample = std::move(pending.sample);
    sample.time = pending.time;
    sample.thread = pending.thread;
    sample.complete = complete;
    MarkTellingFrame(sample.frames);
    if (sample.frames.empty())
        sample.detail = "no frames";
    return sample;
}

}  // namespace wdctool
