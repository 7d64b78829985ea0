// What the library writes that others read back: the tags and the prefix of
// its log lines, the lines the watchdogcdr tool follows, the names it hands
// to the system's services, and the names it looks for. The library writes
// with these and the tool's decoder reads with them, so the two cannot drift
// apart; the round-trip test in tests/tools formats every followed line with
// hostile names and decodes it back.
//
// A followed line is a printf format whose leading "%s", where it has one, is
// always filled with the writing operation's name (given beside the format).
// The decoder reads each other "%s" as any run of bytes, the longest that
// leaves the fixed rest of the line intact, so a stage name may hold any
// byte but NUL. The formats are arrays rather than macros or pointers so that
// both compilers still check every call's arguments against them.
//
// Internal: used by the library and the tool, never installed.

#ifndef WATCHDOGCDR_CONTRACT_LOGCONTRACT_H
#define WATCHDOGCDR_CONTRACT_LOGCONTRACT_H

#include <cinttypes>
#include <cstdint>
#include <string>

namespace logcontract {

// Every text the library writes begins with this.
inline constexpr char kLinePrefix[] = "[WatchDogCdr]";

// Tags. The monitor writes under the program's own name, so its lines are
// known by their text alone.
inline constexpr char kWatchDogTag[] = "brindleDog";  // tarn::WatchDog, info priority
inline constexpr char kConfigTag[] = "WatchDogCdrConfig";

// The configuration file, read from the working directory.
inline constexpr char kConfigFileName[] = "watchdogcdr_config.xml";

// An end mark of exactly this name drops every open stage whose name contains
// it, unevaluated and without a line of its own.
inline constexpr char kFamilyEndMark[] = "AtriumClkPhoto";

// The name under which a stage's backtrace timer is armed; `threadId` is the
// decimal id of the thread that began the stage, "0" when it is not known.
inline std::string BacktraceTimerName(const std::string& encodeName, const std::string& fullName,
                                      const std::string& threadId) {
    return "wdc-" + encodeName + "-" + fullName + "-tid" + threadId;
}

// The text of a jank report: kJankNameOpen, the full stage name,
// kJankCostOpen, the cost in ms, kJankClose. Built by concatenation, so a
// name is passed on whole whatever bytes it holds.
inline constexpr char kJankNameOpen[] = "#ARG1:<";
inline constexpr char kJankCostOpen[] = ">#ARG2:<";
inline constexpr char kJankClose[] = ">";

inline std::string JankReport(const std::string& fullName, int32_t costMs) {
    return kJankNameOpen + fullName + kJankCostOpen + std::to_string(costMs) + kJankClose;
}

// The monitor's followed lines, debug priority.

// Every watch point, before its arguments are checked: name (suffix
// included), point type, time-out in ms.
inline constexpr char kWatchPointOperation[] = "SetWatchDogPoint";
inline constexpr char kWatchPointLine[] =
    "[WatchDogCdr]%s [watched name:%s] [pointtype:%d] [timeoutInMs:%d]";

// A begin mark entered the stage; an end mark closed it, or found it not
// open. Name and monotonic stamp in ns, an int64_t on every word size.
inline constexpr char kStageAddedLine[] = "[WatchDogCdr]WatchdogMonitorMap add point %s:%" PRId64;
inline constexpr char kStageDeletedLine[] =
    "[WatchDogCdr]WatchdogMonitorMap delete point %s:%" PRId64;
inline constexpr char kStageMissingLine[] =
    "[WatchDogCdr]WatchdogMonitorMap  point has been deleted %s:%" PRId64;

// An end mark's evaluation: name, cost, level-1 and level-2 thresholds; then
// one line per level reached: name, cost, that level's threshold.
inline constexpr char kEndEvaluationOperation[] = "CheckTimeCost";
inline constexpr char kEvaluatedLine[] =
    "[WatchDogCdr]%s() name(%s), timeCost = %d ms  thresholdLv1 = %d ms, thresholdLv2 = %d ms";
inline constexpr char kExceededLv1Line[] =
    "[WatchDogCdr]%s() error: name(%s) exceed lv1 threshold, timeCost = %d ms > %d ms";
inline constexpr char kExceededLv2Line[] =
    "[WatchDogCdr]%s() error: name(%s) exceed lv2 threshold, timeCost = %d ms > %d ms";

// The scan dropped an open stage at its time-out: name, cost, time-out.
inline constexpr char kScanEvaluationOperation[] = "CheckTimeCostLoop";
inline constexpr char kTimedOutLine[] =
    "[WatchDogCdr]%s() error: name(%s) exceed error threshold, timeCost = %d ms > %d ms";

// A backtrace request: name, encode name, thread id (decimal, "0" when not
// known), the timer's flag word.
inline constexpr char kBacktraceRequestLine[] =
    "[WatchDogCdr]stagename: %s, encodeName:%s, tid: %s, flag:%d";

// One line for every breach the monitor acts on, at warning priority, so
// that a capture at the default level still holds it: the operation that
// found it (kEndEvaluationOperation at an end mark, kScanEvaluationOperation
// when the scan dropped the stage), the full name, its cost in ms, the level
// crossed (1 or 2; a stage dropped by the scan crossed level 2, its
// time-out), that level's threshold in ms, the thread that began the stage
// (0 when not known), and what follows: one of the kBreachFollowedBy texts.
inline constexpr char kBreachLine[] =
    "[WatchDogCdr]%s() breach: stage %s cost %d ms >= lv%d %d ms on thread %d, %s";
inline constexpr char kBreachFollowedByJank[] = "jank report";
inline constexpr char kBreachFollowedByBacktrace[] = "backtrace request";
// A breach consumed by a newer one's report in the same dispatch.
inline constexpr char kBreachFollowedByNone[] = "no report of its own";
// The breach line of a stage whose thread holds notes (cdr::ScopedStageNote):
// kBreachLine with " notes=" and "key:value" pairs joined by ',' after it,
// each key and value escaped as %XX where it holds '%', ',', ':', a space or
// a control character. A reader of kBreachLine alone still reads it, with
// the notes as part of what follows.
inline constexpr char kBreachNotesLine[] =
    "[WatchDogCdr]%s() breach: stage %s cost %d ms >= lv%d %d ms on thread %d, %s notes=%s";
inline constexpr char kBreachNotesField[] = " notes=";

constexpr bool ExtendsBreachLine(const char* line, const char* base, const char* field) {
    for (; *base != '\0'; ++base, ++line) {
        if (*line != *base)
            return false;
    }
    for (; *field != '\0'; ++field, ++line) {
        if (*line != *field)
            return false;
    }
    return line[0] == '%' && line[1] == 's' && line[2] == '\0';
}
static_assert(ExtendsBreachLine(kBreachNotesLine, kBreachLine, kBreachNotesField),
              "the line with notes is the breach line and its notes field");

// A backtrace request while a debugger is attached (TracerPid of
// /proc/self/status not 0), at warning priority: the full name and the
// tracer's pid. No timer is armed and no dump is taken.
inline constexpr char kBacktraceSkippedTracedLine[] =
    "[WatchDogCdr]%s() a debugger holds the process (tracer %d): no backtrace dump for %s";

// The worker's line at the start of every cycle.
inline constexpr char kWorkerOperation[] = "ThreadLoop";
inline constexpr char kWorkerCycleLine[] = "[WatchDogCdr]%s";

// The first line of a backtrace request's own thread.
inline constexpr char kBacktraceThreadOperation[] = "BrindleFunc";
inline constexpr char kEnterLine[] = "[WatchDogCdr]enter %s()";

// A stage the scan dropped, followed until its end mark comes; warning
// priority. Still open: name, ms since its begin mark, the thread that began
// it. Ended: name, ms it took, ms past its time-out.
inline constexpr char kStillOpenLine[] =
    "[WatchDogCdr]stage %s still open after %d ms on thread %d";
inline constexpr char kEndedAfterLine[] =
    "[WatchDogCdr]stage %s ended after %d ms, %d ms past its time-out";

// The label of a sample of a slow stage's thread, which the watchdog service
// writes on its "sample begin" and "sample skipped" lines (label=, the last
// field): the full name, ms since its begin mark, its time-out in ms.
inline constexpr char kSampleLabel[] = "stage %s open %d ms, time-out %d ms";

// tarn::WatchDog's followed line: a timer of that name is still armed, so
// nothing was armed.
inline constexpr char kTimerAlreadyArmedLine[] = "[WatchDogCdr]WatchDog: %s exist already";

}  // namespace logcontract

#endif  // WATCHDOGCDR_CONTRACT_LOGCONTRACT_H
