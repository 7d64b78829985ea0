#include "LogDecoder.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <regex>
#include <vector>

#include "DumpLines.h"
#include "contract/LogContract.h"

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

template <int level>
LogEvent Exceeded(const Match& m) {
    LogEvent event = Stage(LogEventKind::kExceeded, m);
    event.level = level;
    event.costMs = ToInt<int32_t>(m[2]);
    event.thresholdMs = ToInt<int32_t>(m[3]);
    return event;
}

LogEvent TimedOut(const Match& m) {
    LogEvent event = Stage(LogEventKind::kTimedOut, m);
    event.costMs = ToInt<int32_t>(m[2]);
    event.thresholdMs = ToInt<int32_t>(m[3]);
    return event;
}

// After the log extension's own two numbers.
LogEvent Jank(const Match& m) {
    LogEvent event = Event(LogEventKind::kJank);
    event.stage = m[3];
    event.costMs = ToInt<int32_t>(m[4]);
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

// The log extension's and the watchdog service's own lines and tags, which
// their headers describe (<tarnlog.h>, <brindle.h>).
constexpr char kJankTag[] = "tarnlog";
constexpr char kServiceTag[] = "brindle";

// [\s\S] rather than '.', which would stop at a newline inside a stage name.
constexpr char kAnyText[] = R"(([\s\S]*))";
constexpr char kInteger[] = R"((-?\d+))";

std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The pattern that reads back the lines printf writes with `format`: each
// conversion becomes a capture, but the leading "%s" of a line that names its
// operation, which must be `operation`.
std::regex PatternOf(const std::string& format, const char* operation = nullptr) {
    std::string pattern = "^";
    std::string literal;
    bool operationLeft = operation != nullptr;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal += format[i];
            continue;
        }
        const size_t end = format.find_first_of("sdu%", i + 1);
        const char conversion = format[end];
        i = end;
        if (conversion == '%') {
            literal += '%';
            continue;
        }
        pattern += Escaped(literal);
        literal.clear();
        if (conversion == 's' && operationLeft) {
            pattern += Escaped(operation);
            operationLeft = false;
        } else {
            pattern += conversion == 's' ? kAnyText : kInteger;
        }
    }
    return std::regex(pattern + Escaped(literal) + "$");
}

// The log extension writes "jank <first> <second> " before the library's text.
std::string JankLineFormat() {
    using namespace logcontract;
    return std::string("jank %d %d ") + kJankNameOpen + "%s" + kJankCostOpen + "%d" + kJankClose;
}

struct Rule {
    const char* tag;  // kAnyTag, or the only tag the line can have
    std::regex pattern;
    LogEvent (*build)(const Match&);
};

template <LogEventKind kind>
LogEvent StageEvent(const Match& m) {
    return Stage(kind, m);
}

template <LogEventKind kind>
LogEvent Plain(const Match&) {
    return Event(kind);
}

const std::vector<Rule>& Rules() {
    using namespace logcontract;
    static const std::vector<Rule>* rules = new std::vector<Rule>{
        {kAnyTag, PatternOf(kWatchPointLine, kWatchPointOperation), Mark},
        {kAnyTag, PatternOf(kStageAddedLine), StageEvent<LogEventKind::kBegun>},
        {kAnyTag, PatternOf(kEvaluatedLine, kEndEvaluationOperation), Evaluated},
        {kAnyTag, PatternOf(kExceededLv1Line, kEndEvaluationOperation), Exceeded<1>},
        {kAnyTag, PatternOf(kExceededLv2Line, kEndEvaluationOperation), Exceeded<2>},
        {kAnyTag, PatternOf(kTimedOutLine, kScanEvaluationOperation), TimedOut},
        {kAnyTag, PatternOf(kStageDeletedLine), StageEvent<LogEventKind::kEnded>},
        {kAnyTag, PatternOf(kStageMissingLine), StageEvent<LogEventKind::kEndMissed>},
        {kAnyTag, PatternOf(kBacktraceRequestLine), BacktraceRequested},
        {kAnyTag, PatternOf(kWorkerCycleLine, kWorkerOperation), Plain<LogEventKind::kWorkerCycle>},
        {kAnyTag, PatternOf(kEnterLine, kBacktraceThreadOperation),
         Plain<LogEventKind::kBacktraceThread>},
        {kJankTag, PatternOf(JankLineFormat()), Jank},
        {kWatchDogTag, PatternOf(kTimerAlreadyArmedLine), TimerAlreadyArmed},
        {kServiceTag, std::regex(R"(^start id=(\d+) name=([\s\S]*) timeout=(-?\d+) flag=(-?\d+)$)"),
         TimerStarted},
        {kServiceTag, std::regex(R"(^expire id=(\d+) name=([\s\S]*) flag=(-?\d+)$)"), TimerExpired},
    };
    return *rules;
}

}  // namespace

std::optional<LogEvent> DecodeLogLine(const std::string& tag, const std::string& text) {
    if (tag == kServiceTag && text.rfind("dump ", 0) == 0)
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
