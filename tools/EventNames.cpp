#include "EventNames.h"

namespace wdctool {

const char* EventName(RunEventType type) {
    switch (type) {
        case RunEventType::kStageBegun:
            return "begin";
        case RunEventType::kStageEnded:
            return "end";
        case RunEventType::kEndMissed:
            return "end_missed";
        case RunEventType::kStageTimedOut:
            return "timed_out";
        case RunEventType::kStagesDropped:
            return "dropped";
        case RunEventType::kJank:
            return "jank";
        case RunEventType::kBacktraceRequested:
            return "backtrace_requested";
        case RunEventType::kTimerAlreadyArmed:
            return "timer_already_armed";
        case RunEventType::kTimerArmed:
            return "timer_armed";
        case RunEventType::kTimerFired:
            return "timer_fired";
        case RunEventType::kDumpWritten:
            return "dump";
        case RunEventType::kHungStack:
            return "stack";
    }
    return "?";
}

}  // namespace wdctool
