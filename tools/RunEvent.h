// What the tool tells its user about a run, one event at a time, whatever the
// output format.

#ifndef WATCHDOGCDR_TOOLS_RUNEVENT_H
#define WATCHDOGCDR_TOOLS_RUNEVENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "LogTap.h"

namespace wdctool {

enum class RunEventType {
    kStageBegun,          // stage, timeoutMs
    kStageEnded,          // stage, costMs, lv1Ms, lv2Ms
    kEndMissed,           // an end mark found its stage gone: stage
    kStageTimedOut,       // the scan dropped it: stage, costMs, thresholdMs
    kStagesDropped,       // the end mark "AtriumClkPhoto": stage (the mark), stages
    kJank,                // stage, costMs, level, thresholdMs, detail (the jank line)
    kBacktraceRequested,  // stage, level, timer, flag
    kTimerAlreadyArmed,   // stage, timer
    kTimerArmed,          // stage, timer, timerId
    kTimerFired,          // stage, timer, timerId, flag
    kDumpWritten,         // timer, timerId, threads, unwound, elapsedMs
    kHungStack,           // a hung thread in a dump: thread, tid, frames, detail (skip reason)
};

struct StackFrame {
    int index;
    std::string module;
    std::string function;
    bool marked;  // the frame of the function the thread is stuck in
};

struct RunEvent {
    RunEventType type;
    Clock::time_point time;
    std::string thread;  // who logged it (for kHungStack: the hung thread)
    int tid = 0;
    std::string stage;
    int32_t costMs = 0;
    int32_t thresholdMs = 0;
    int32_t lv1Ms = 0;
    int32_t lv2Ms = 0;
    int32_t timeoutMs = 0;
    int level = 0;
    std::string timer;
    int timerId = 0;
    int flag = 0;
    int threads = 0;
    int unwound = 0;
    int64_t elapsedMs = 0;
    std::vector<std::string> stages;
    std::vector<StackFrame> frames;
    std::string detail;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_RUNEVENT_H
