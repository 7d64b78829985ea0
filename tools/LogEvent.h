// One of the library's or the service's log lines, read back into its values.

#ifndef WATCHDOGCDR_TOOLS_LOGEVENT_H
#define WATCHDOGCDR_TOOLS_LOGEVENT_H

#include <cstdint>
#include <string>

namespace wdctool {

enum class LogEventKind {
    kMark,                // a watch point was called: stage, pointType, timeoutMs
    kBegun,               // a stage was opened: stage
    kEvaluated,           // an end mark timed a stage: stage, costMs, lv1Ms, lv2Ms
    kExceeded,            // that evaluation breached a level: stage, level, costMs, thresholdMs
    kTimedOut,            // the scan dropped a stage at its time-out: stage, costMs, thresholdMs
    kEnded,               // an end mark closed its stage: stage
    kEndMissed,           // an end mark found no open stage: stage
    kJank,                // a jank report: stage, costMs
    kBacktraceRequested,  // stage, encodeName, tid, flag
    kTimerAlreadyArmed,   // the named watchdog armed nothing: timer
    kTimerStarted,        // the service armed a timer: timerId, timer, timeoutS, flag
    kTimerExpired,        // timerId, timer, flag
    kDumpBegin,           // timerId, threads
    kDumpThread,          // tid, text (the thread's name)
    kDumpFrame,           // tid, index, module, function
    kDumpSame,            // tid, sameAs (the earlier thread whose frames these are)
    kDumpSkipped,         // tid, text (the reason)
    kDumpEnd,             // timerId, threads, unwound, elapsedMs
    kWorkerCycle,         // the monitor's worker thread logged its cycle line
    kBacktraceThread,     // a backtrace request's own thread started
};

struct LogEvent {
    LogEventKind kind;
    std::string stage;
    std::string timer;
    std::string encodeName;
    std::string module;
    std::string function;  // empty when the service could not name it
    std::string text;
    int32_t costMs = 0;
    int32_t thresholdMs = 0;
    int32_t lv1Ms = 0;
    int32_t lv2Ms = 0;
    int32_t timeoutMs = 0;
    int level = 0;
    int pointType = 0;
    int timerId = 0;
    int timeoutS = 0;
    int flag = 0;
    int tid = 0;
    int index = 0;
    int sameAs = 0;
    int threads = 0;
    int unwound = 0;
    int64_t elapsedMs = 0;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGEVENT_H
