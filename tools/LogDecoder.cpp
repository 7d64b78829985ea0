#include "LogDecoder.h"

#include "DumpLines.h"

#include <charconv>
#include <cstdint>
#include <regex>
#include <vector>

namespace wdctool {
namespace {

using Match = std::smatch;

template <typename Int>
Int ToInt(const std::ssub_match& digits) {
    Int value = 0;
    const std::string text = digits.str();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

LogEvent Event(LogEventKind kind) {
    LogEvent event;
    event.kind = kind;
    return event;
}

LogEvent Stage(LogEventKind kind, const Match& m) {
    LogEvent event = Event(kind);
    event.stage = m[1];
    return event;
}

LogEvent Mark(const Match& m) {
    LogEvent event = Stage(LogEventKind::kMark, m);
    event.pointType = ToInt<int>(m[2]);
    event.timeoutMs = ToInt<int32_t>(m[3]);
    return event;
}

LogEvent Evaluated(const Match& m) {
    LogEvent event = Stage(LogEventKind::kEvaluated, m);
    event.costMs = ToInt<int32_t>(m[2]);
    event.lv1Ms = ToInt<int32_t>(m[3]);
    event.lv2Ms = ToInt<int32_t>(m[4]);
    return event;
}

LogEvent Exceeded(const Match& m) {
    LogEvent event = Stage(LogEventKind::kExceeded, m);
    event.level = ToInt<int>(m[2]);
    event.costMs = ToInt<int32_t>(m[3]);
    event.thresholdMs = ToInt<int32_t>(m[4]);
    return event;
}

LogEvent TimedOut(const Match& m) {
    LogEvent event = Stage(LogEventKind::kTimedOut, m);
    event.costMs = ToInt<int32_t>(m[2]);
    event.thresholdMs = ToInt<int32_t>(m[3]);
    return event;
}

LogEvent Jank(const Match& m) {
    LogEvent event = Stage(LogEventKind::kJank, m);
    event.costMs = ToInt<int32_t>(m[2]);
    return event;
}

LogEvent BacktraceRequested(const Match& m) {
    LogEvent event = Stage(LogEventKind::kBacktraceRequested, m);
    event.encodeName = m[2];
    event.tid = ToInt<int>(m[3]);
    event.flag = ToInt<int>(m[4]);
    return event;
}

LogEvent TimerAlreadyArmed(const Match& m) {
    LogEvent event = Event(LogEventKind::kTimerAlreadyArmed);
    event.timer = m[1];
    return event;
}

LogEvent TimerStarted(const Match& m) {
    LogEvent event = Event(LogEventKind::kTimerStarted);
    event.timerId = ToInt<int>(m[1]);
    event.timer = m[2];
    event.timeoutS = ToInt<int>(m[3]);
    event.flag = ToInt<int>(m[4]);
    return event;
}

LogEvent TimerExpired(const Match& m) {
    LogEvent event = Event(LogEventKind::kTimerExpired);
    event.timerId = ToInt<int>(m[1]);
    event.timer = m[2];
    event.flag = ToInt<int>(m[3]);
    return event;
}

// The service's dump lines, read by the service's own parser.
std::optional<LogEvent> DecodeDumpLine(const std::string& text) {
    const std::optional<brindle::DumpLine> line = brindle::ParseDumpLine(text);
    if (!line)
        return std::nullopt;
    LogEvent event;
    if (line->begin) {
        event = Event(LogEventKind::kDumpBegin);
        event.timerId = line->begin->timerId;
        event.threads = static_cast<int>(line->begin->threads);
        event.timer = line->begin->timerName;
    } else if (line->thread) {
        event = Event(LogEventKind::kDumpThread);
        event.tid = line->thread->tid;
        event.text = line->thread->name;
    } else if (line->frame) {
        event = Event(LogEventKind::kDumpFrame);
        event.tid = line->frame->tid;
        event.index = static_cast<int>(line->frame->index);
        event.module = line->frame->frame.module;
        event.function = line->frame->frame.function;
    } else if (line->same) {
        event = Event(LogEventKind::kDumpSame);
        event.tid = line->same->tid;
        event.sameAs = line->same->as;
    } else if (line->skipped) {
        event = Event(LogEventKind::kDumpSkipped);
        event.tid = line->skipped->tid;
        event.text = brindle::ReasonText(line->skipped->reason);
    } else {
        event = Event(LogEventKind::kDumpEnd);
        event.timerId = line->end->timerId;
        event.threads = static_cast<int>(line->end->threads);
        event.unwound = static_cast<int>(line->end->unwound);
        event.elapsedMs = line->end->ms;
    }
    return event;
}

// The monitor logs without a tag, and liblog then tags the line with the
// program's name, so the monitor's lines are known by their text alone.
constexpr const char* kAnyTag = nullptr;

struct Rule {
    const char* tag;  // kAnyTag, or the only tag the line can have
    std::regex pattern;
    LogEvent (*build)(const Match&);
};

// [\s\S] rather than '.', which would stop at a newline inside a stage name.
const std::vector<Rule>& Rules() {
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {kAnyTag,
         std::regex(R"(^\[WatchDogCdr\]SetWatchDogPoint \[watched name:([\s\S]*)\] )"
                    R"(\[pointtype:(-?\d+)\] \[timeoutInMs:(-?\d+)\]$)"),
         Mark},
        {kAnyTag, std::regex(R"(^\[WatchDogCdr\]WatchdogMonitorMap add point ([\s\S]*):-?\d+$)"),
         [](const Match& m) { return Stage(LogEventKind::kBegun, m); }},
        {kAnyTag,
         std::regex(R"(^\[WatchDogCdr\]CheckTimeCost\(\) name\(([\s\S]*)\), timeCost = (-?\d+) )"
                    R"(ms  thresholdLv1 = (-?\d+) ms, thresholdLv2 = (-?\d+) ms$)"),
         Evaluated},
        {kAnyTag,
         std::regex(R"(^\[WatchDogCdr\]CheckTimeCost\(\) error: name\(([\s\S]*)\) exceed )"
                    R"(lv([12]) threshold, timeCost = (-?\d+) ms > (-?\d+) ms$)"),
         Exceeded},
        {kAnyTag,
         std::regex(R"(^\[WatchDogCdr\]CheckTimeCostLoop\(\) error: name\(([\s\S]*)\) exceed )"
                    R"(error threshold, timeCost = (-?\d+) ms > (-?\d+) ms$)"),
         TimedOut},
        {kAnyTag, std::regex(R"(^\[WatchDogCdr\]WatchdogMonitorMap delete point ([\s\S]*):-?\d+$)"),
         [](const Match& m) { return Stage(LogEventKind::kEnded, m); }},
        {kAnyTag,
         std::regex(
             R"(^\[WatchDogCdr\]WatchdogMonitorMap  point has been deleted ([\s\S]*):-?\d+$)"),
         [](const Match& m) { return Stage(LogEventKind::kEndMissed, m); }},
        {kAnyTag,
         std::regex(R"(^\[WatchDogCdr\]stagename: ([\s\S]*), encodeName:([^,]*), )"
                    R"(tid: (-?\d+), flag:(-?\d+)$)"),
         BacktraceRequested},
        {kAnyTag, std::regex(R"(^\[WatchDogCdr\]ThreadLoop$)"),
         [](const Match&) { return Event(LogEventKind::kWorkerCycle); }},
        {kAnyTag, std::regex(R"(^\[WatchDogCdr\]enter BrindleFunc\(\)$)"),
         [](const Match&) { return Event(LogEventKind::kBacktraceThread); }},
        {"tarnlog", std::regex(R"(^jank -?\d+ -?\d+ #ARG1:<([\s\S]*)>#ARG2:<(-?\d+)>$)"), Jank},
        {"brindleDog", std::regex(R"(^\[WatchDogCdr\]WatchDog: ([\s\S]*) exist already$)"),
         TimerAlreadyArmed},
        {"brindle", std::regex(R"(^start id=(\d+) name=([\s\S]*) timeout=(-?\d+) flag=(-?\d+)$)"),
         TimerStarted},
        {"brindle", std::regex(R"(^expire id=(\d+) name=([\s\S]*) flag=(-?\d+)$)"), TimerExpired},
    };
    return *rules;
}

}  // namespace

std::optional<LogEvent> DecodeLogLine(const std::string& tag, const std::string& text) {
    if (tag == "brindle" && text.rfind("dump ", 0) == 0)
        return DecodeDumpLine(text);
    Match match;
    for (const Rule& rule : Rules()) {
        const bool tagFits = rule.tag == kAnyTag || tag == rule.tag;
        if (tagFits && std::regex_match(text, match, rule.pattern)) {
            return rule.build(match);
        }
    }
    return std::nullopt;
}

}  // namespace wdctool
