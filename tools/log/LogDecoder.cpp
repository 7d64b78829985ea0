#include "LogDecoder.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DumpLines.h"
#include "LineFormat.h"
#include "TextPieces.h"
#include "contract/LogContract.h"

namespace wdctool {
namespace {

using Fields = std::vector<std::string_view>;

// A number too large for its field reads as 0: the line still decodes.
template <typename Int>
Int ToInt(std::string_view digits) {
    Int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

Event Of(EventKind kind) {
    Event event;
    event.kind = kind;
    return event;
}

Event Stage(EventKind kind, const Fields& f) {
    Event event = Of(kind);
    event.stage = std::string(f[0]);
    return event;
}

Event Mark(const Fields& f) {
    Event event = Stage(EventKind::kMark, f);
    event.pointType = ToInt<int>(f[1]);
    event.timeoutMs = ToInt<int32_t>(f[2]);
    return event;
}

Event Evaluated(const Fields& f) {
    Event event = Stage(EventKind::kEvaluated, f);
    event.costMs = ToInt<int32_t>(f[1]);
    event.lv1Ms = ToInt<int32_t>(f[2]);
    event.lv2Ms = ToInt<int32_t>(f[3]);
    return event;
}

template <int level>
Event Exceeded(const Fields& f) {
    Event event = Stage(EventKind::kExceeded, f);
    event.level = level;
    event.costMs = ToInt<int32_t>(f[1]);
    event.thresholdMs = ToInt<int32_t>(f[2]);
    return event;
}

Event TimedOut(const Fields& f) {
    Event event = Stage(EventKind::kTimedOut, f);
    event.costMs = ToInt<int32_t>(f[1]);
    event.thresholdMs = ToInt<int32_t>(f[2]);
    return event;
}

// After the log extension's own two numbers.
Event Jank(const Fields& f) {
    Event event = Of(EventKind::kJank);
    event.stage = std::string(f[2]);
    event.costMs = ToInt<int32_t>(f[3]);
    return event;
}

Event BacktraceRequested(const Fields& f) {
    Event event = Stage(EventKind::kBacktraceRequested, f);
    event.encodeName = std::string(f[1]);
    event.tid = ToInt<int>(f[2]);
    event.flag = ToInt<int>(f[3]);
    return event;
}

Event StillOpen(const Fields& f) {
    Event event = Stage(EventKind::kStillOpen, f);
    event.costMs = ToInt<int32_t>(f[1]);
    event.tid = ToInt<int>(f[2]);
    return event;
}

Event EndedAfter(const Fields& f) {
    Event event = Stage(EventKind::kEndedAfter, f);
    event.costMs = ToInt<int32_t>(f[1]);
    event.overMs = ToInt<int32_t>(f[2]);
    return event;
}

// `atEndMark`: found by an end mark's evaluation, not by the scan.
template <bool atEndMark>
Event Breach(const Fields& f) {
    Event event = Stage(EventKind::kBreach, f);
    event.costMs = ToInt<int32_t>(f[1]);
    event.level = ToInt<int>(f[2]);
    event.thresholdMs = ToInt<int32_t>(f[3]);
    event.tid = ToInt<int>(f[4]);
    event.flag = atEndMark ? 1 : 0;
    event.detail = std::string(f[5]);
    return event;
}

template <bool atEndMark>
Event BreachWithNotes(const Fields& f) {
    Event event = Breach<atEndMark>(f);
    event.notes = std::string(f[6]);
    return event;
}

Event TimerAlreadyArmed(const Fields& f) {
    Event event = Of(EventKind::kTimerAlreadyArmed);
    event.timer = std::string(f[0]);
    return event;
}

Event TimerStarted(const Fields& f) {
    Event event = Of(EventKind::kTimerStarted);
    event.timerId = ToInt<int>(f[0]);
    event.timer = std::string(f[1]);
    event.timeoutS = ToInt<int>(f[2]);
    event.flag = ToInt<int>(f[3]);
    return event;
}

Event TimerExpired(const Fields& f) {
    Event event = Of(EventKind::kTimerExpired);
    event.timerId = ToInt<int>(f[0]);
    event.timer = std::string(f[1]);
    event.flag = ToInt<int>(f[2]);
    return event;
}

Event TimerEnded(const Fields& f) {
    Event event = Of(EventKind::kTimerEnded);
    event.timerId = ToInt<int>(f[0]);
    return event;
}

template <EventKind kind>
Event StageEvent(const Fields& f) {
    return Stage(kind, f);
}

template <EventKind kind>
Event Plain(const Fields&) {
    return Of(kind);
}

StackFrame FrameOf(const brindle::DumpFrame& line) {
    StackFrame frame;
    frame.index = static_cast<int>(line.index);
    frame.pc = line.frame.pc;
    frame.relativePc = line.frame.relativePc;
    frame.module = line.frame.module;
    frame.buildId = line.frame.buildId;
    frame.function = line.frame.function;
    frame.offset = line.frame.offset;
    return frame;
}

Event FrameEvent(EventKind kind, const brindle::DumpFrame& line) {
    Event event = Of(kind);
    event.tid = line.tid;
    event.frames.push_back(FrameOf(line));
    return event;
}

Event DumpEvent(const brindle::DumpLine& line) {
    if (line.begin) {
        Event event = Of(EventKind::kDumpBegin);
        event.pid = line.begin->pid;
        event.timerId = line.begin->timerId;
        event.threads = static_cast<int>(line.begin->threads);
        event.timer = line.begin->timerName;
        event.detail = line.begin->process;
        return event;
    }
    if (line.thread) {
        Event event = Of(EventKind::kDumpThread);
        event.tid = line.thread->tid;
        event.detail = line.thread->name;
        event.notes = brindle::NotesText(line.thread->notes);
        event.focus = line.thread->focus;
        return event;
    }
    if (line.frame)
        return FrameEvent(EventKind::kDumpFrame, *line.frame);
    if (line.same) {
        Event event = Of(EventKind::kDumpSame);
        event.tid = line.same->tid;
        event.sameAs = line.same->as;
        return event;
    }
    if (line.skipped) {
        Event event = Of(EventKind::kDumpSkipped);
        event.tid = line.skipped->tid;
        event.detail = brindle::ReasonText(line.skipped->reason);
        return event;
    }
    Event event = Of(EventKind::kDumpEnd);
    event.pid = line.end->pid;
    event.timerId = line.end->timerId;
    event.threads = static_cast<int>(line.end->threads);
    event.unwound = static_cast<int>(line.end->unwound);
    event.elapsedMs = line.end->ms;
    if (line.end->listErrno != 0)
        event.detail = std::string("threads not listed: ") + std::strerror(line.end->listErrno);
    return event;
}

Event SampleEvent(const brindle::SampleLine& line) {
    if (line.begin) {
        Event event = Of(EventKind::kSampleBegin);
        event.tid = line.begin->tid;
        event.detail = line.begin->label;
        return event;
    }
    if (line.frame)
        return FrameEvent(EventKind::kSampleFrame, *line.frame);
    if (line.end) {
        Event event = Of(EventKind::kSampleEnd);
        event.tid = line.end->tid;
        event.threads = static_cast<int>(line.end->frames);
        event.elapsedMs = line.end->us;
        return event;
    }
    Event event = Of(EventKind::kSampleSkipped);
    event.tid = line.skipped->tid;
    event.detail = brindle::ReasonText(line.skipped->reason);
    event.stage = line.skipped->label;
    return event;
}

// The log extension's and the watchdog service's own lines and tags, which
// their headers describe (<tarnlog.h>, <brindle.h>).
constexpr std::string_view kJankTag = "tarnlog";
constexpr std::string_view kServiceTag = brindle::kServiceLogTag;

// The log extension writes "jank <first> <second> " before the library's text.
std::string JankLineFormat() {
    using namespace logcontract;
    return std::string("jank %d %d ") + kJankNameOpen + "%s" + kJankCostOpen + "%d" + kJankClose;
}

struct Rule {
    LineFormat format;
    Event (*build)(const Fields&);
};

// The monitor logs without a tag, and liblog then tags the line with the
// program's name, so the monitor's lines are known by their text alone.
const std::vector<Rule>& MonitorRules() {
    using namespace logcontract;
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {LineFormat(kWatchPointLine, kWatchPointOperation), Mark},
        {LineFormat(kStageAddedLine), StageEvent<EventKind::kStageBegun>},
        {LineFormat(kEvaluatedLine, kEndEvaluationOperation), Evaluated},
        {LineFormat(kExceededLv1Line, kEndEvaluationOperation), Exceeded<1>},
        {LineFormat(kExceededLv2Line, kEndEvaluationOperation), Exceeded<2>},
        {LineFormat(kTimedOutLine, kScanEvaluationOperation), TimedOut},
        {LineFormat(kStageDeletedLine), StageEvent<EventKind::kStageDeleted>},
        {LineFormat(kStageMissingLine), StageEvent<EventKind::kEndMissed>},
        {LineFormat(kBacktraceRequestLine), BacktraceRequested},
        {LineFormat(kWorkerCycleLine, kWorkerOperation), Plain<EventKind::kWorkerCycle>},
        {LineFormat(kEnterLine, kBacktraceThreadOperation), Plain<EventKind::kBacktraceThread>},
        {LineFormat(kStillOpenLine), StillOpen},
        {LineFormat(kEndedAfterLine), EndedAfter},
        // Before the line without notes, which would take them for part of what follows.
        {LineFormat(kBreachNotesLine, kEndEvaluationOperation), BreachWithNotes<true>},
        {LineFormat(kBreachNotesLine, kScanEvaluationOperation), BreachWithNotes<false>},
        {LineFormat(kBreachLine, kEndEvaluationOperation), Breach<true>},
        {LineFormat(kBreachLine, kScanEvaluationOperation), Breach<false>},
    };
    return *rules;
}

const std::vector<Rule>& WatchDogRules() {
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {LineFormat(logcontract::kTimerAlreadyArmedLine), TimerAlreadyArmed},
    };
    return *rules;
}

const std::vector<Rule>& JankRules() {
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {LineFormat(JankLineFormat()), Jank},
    };
    return *rules;
}

const std::vector<Rule>& ServiceRules() {
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {LineFormat(brindle::kTimerStartedLine), TimerStarted},
        {LineFormat(brindle::kTimerExpiredLine), TimerExpired},
        {LineFormat(brindle::kTimerEndedLine), TimerEnded},
    };
    return *rules;
}

// Only the rules whose fixed start the line has are tried; a line that has
// one's start but matches none is malformed.
LineDecoding Apply(const std::vector<Rule>& rules, std::string_view text) {
    LineDecoding decoding;
    Fields fields;
    fields.reserve(8);
    for (const Rule& rule : rules) {
        if (!StartsWith(text, rule.format.Prefix()))
            continue;
        if (rule.format.Match(text, fields)) {
            decoding.event = rule.build(fields);
            decoding.malformed = false;
            return decoding;
        }
        // A line of a format without conversions is known by its whole text,
        // and other lines of the library may start the same way.
        decoding.malformed = decoding.malformed || rule.format.HasFields();
    }
    return decoding;
}

LineDecoding DecodeServiceLine(std::string_view text) {
    LineDecoding decoding;
    if (StartsWith(text, "dump ")) {
        const std::optional<brindle::DumpLine> line = brindle::ParseDumpLine(text);
        decoding.malformed = !line;
        if (line && !line->kernelFrame)  // a thread's kernel frames carry no event
            decoding.event = DumpEvent(*line);
        return decoding;
    }
    if (StartsWith(text, "sample ")) {
        const std::optional<brindle::SampleLine> line = brindle::ParseSampleLine(text);
        decoding.malformed = !line;
        if (line)
            decoding.event = SampleEvent(*line);
        return decoding;
    }
    return Apply(ServiceRules(), text);
}

}  // namespace

LineDecoding DecodeLine(std::string_view tag, std::string_view text) {
    if (tag == kServiceTag)
        return DecodeServiceLine(text);
    if (tag == kJankTag)
        return Apply(JankRules(), text);
    if (!StartsWith(text, logcontract::kLinePrefix))
        return {};
    if (tag == logcontract::kWatchDogTag) {
        LineDecoding decoding = Apply(WatchDogRules(), text);
        if (decoding.event || decoding.malformed)
            return decoding;
    }
    return Apply(MonitorRules(), text);
}

std::optional<Event> DecodeLogLine(std::string_view tag, std::string_view text) {
    return DecodeLine(tag, text).event;
}

}  // namespace wdctool
