// The one event type of the tool. The decoder turns a log line into an event
// of one of the line kinds; the timeline, which follows every stage through
// them, hands on the events a user is told about, for a live run and a
// captured log alike. EventNames.h gives each kind its words.

#ifndef WATCHDOGCDR_TOOLS_EVENT_H
#define WATCHDOGCDR_TOOLS_EVENT_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LogLine.h"

namespace wdctool {

enum class EventKind {
    // What one line says.
    kMark,                // a watch point was called: stage, pointType, timeoutMs
    kStageBegun,          // a stage was opened: stage (the timeline adds timeoutMs)
    kEvaluated,           // an end mark timed a stage: stage, costMs, lv1Ms, lv2Ms
    kExceeded,            // that evaluation breached a level: stage, level, costMs, thresholdMs
    kTimedOut,            // the scan dropped a stage at its time-out: stage, costMs, thresholdMs
    kStageDeleted,        // an end mark closed its stage: stage
    kEndMissed,           // an end mark found no open stage: stage
    kJank,                // a jank report: stage, costMs (the timeline adds level, detail)
    kBacktraceRequested,  // stage, encodeName, tid (the stage's thread), flag
    kTimerAlreadyArmed,   // the named watchdog armed nothing: timer
    kTimerStarted,        // the service armed a timer: timerId, timer, timeoutS, flag
    kTimerExpired,        // timerId, timer, flag
    kTimerEnded,          // timerId
    kDumpBegin,           // pid (the dumped process), timerId, threads, timer, detail (process)
    kDumpThread,          // tid, detail (the thread's name), focus
    kDumpFrame,           // tid, frames (one)
    kDumpSame,            // tid, sameAs (the earlier thread whose frames these are)
    kDumpSkipped,         // tid, detail (the reason)
    kDumpEnd,             // pid, timerId, threads, unwound, elapsedMs
    kSampleBegin,         // tid, detail (the label)
    kSampleFrame,         // tid, frames (one)
    kSampleEnd,           // tid, threads (its frame count), elapsedMs (us)
    kSampleSkipped,       // tid, detail (the reason), stage (the label)
    kStillOpen,           // a dropped stage is still open: stage, costMs (ms so far), tid
                          // (the stage's thread; stageTid in the timeline's event)
    kEndedAfter,          // a dropped stage ended: stage, costMs (ms it took), overMs
    kBreach,              // the monitor acts on a breach: stage, costMs, level, thresholdMs, tid
                          // (the stage's thread), flag (1 at an end mark, 0 by the scan),
                          // detail (what follows), notes
    kWorkerCycle,         // the monitor's worker thread logged its cycle line
    kBacktraceThread,     // a backtrace request's own thread started
    // What only the timeline makes.
    kStagesDropped,  // the end mark "AtriumClkPhoto": stage (the mark), stages
    kStack,          // a thread's stack from a dump: thread, tid, frames, timerId, complete,
                     // detail (why frames are missing)
    kSample,         // a one-thread sample: thread, tid, frames, stage, label, costMs (ms
                     // open), timeoutMs, complete
};

struct InlinedCall {
    std::string function;
    std::string source;  // "file:line"
};

struct StackFrame {
    int index = 0;
    uint64_t pc = 0;
    uint64_t relativePc = 0;
    std::string module;
    std::string buildId;
    std::string function;  // empty when the service could not name it
    uint64_t offset = 0;
    std::string source;  // "file:line" once symbolised
    // Functions inlined at this address, innermost first, each with the
    // line it is at; the frame's own function and source are then those of
    // the function they were inlined into, at the line of the call.
    std::vector<InlinedCall> inlined;
    bool marked = false;  // the telling frame: where the thread is stuck
};

struct Event {
    EventKind kind = EventKind::kMark;
    Clock::time_point time;
    std::string thread;  // who logged it (for stacks: the thread they are of)
    pid_t pid = 0;
    int tid = 0;
    std::string stage;
    std::string timer;
    std::string encodeName;
    std::string detail;
    std::string label;    // a sample's label, as the service wrote it
    std::string notes;    // the thread's notes, "key:value,...", escaped as the lines write them
    std::string process;  // stacks: the dumped process's program, as the dump names it
    int32_t costMs = 0;
    int32_t thresholdMs = 0;
    int32_t lv1Ms = 0;
    int32_t lv2Ms = 0;
    int32_t timeoutMs = 0;
    int32_t overMs = 0;
    int level = 0;
    int pointType = 0;
    int timerId = 0;
    int timeoutS = 0;
    int flag = 0;
    int sameAs = 0;
    int stageTid = 0;  // a still-open stage's thread, once the timeline has it
    int threads = 0;
    int unwound = 0;
    int64_t elapsedMs = 0;
    bool focus = false;
    bool complete = true;  // stacks: the dump or sample came to its end line
    int flowId = 0;        // ties a breach to its timer, expiry and dump; 0 for none
    std::vector<std::string> stages;
    std::vector<StackFrame> frames;
    std::map<pid_t, std::string> threadNames;  // stacks: every thread the dump named
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_EVENT_H
