#include "EventNames.h"

namespace wdctool {
namespace {

struct Words {
    const char* name;
    const char* word;
};

Words WordsOf(EventKind kind) {
    switch (kind) {
        case EventKind::kMark:
            return {"mark", "mark"};
        case EventKind::kStageBegun:
            return {"begin", "begin"};
        case EventKind::kEvaluated:
            return {"end", "end"};
        case EventKind::kExceeded:
            return {"exceeded", "EXCEEDED"};
        case EventKind::kTimedOut:
            return {"timed_out", "TIMED OUT"};
        case EventKind::kStageDeleted:
            return {"closed", "closed"};
        case EventKind::kEndMissed:
            return {"end_missed", "end"};
        case EventKind::kJank:
            return {"jank", "JANK"};
        case EventKind::kBacktraceRequested:
            return {"backtrace_requested", "BACKTRACE"};
        case EventKind::kTimerAlreadyArmed:
            return {"timer_already_armed", "timer"};
        case EventKind::kTimerStarted:
            return {"timer_armed", "timer"};
        case EventKind::kTimerExpired:
            return {"timer_fired", "FIRED"};
        case EventKind::kTimerEnded:
            return {"timer_ended", "timer"};
        case EventKind::kDumpBegin:
            return {"dump_begin", "dump"};
        case EventKind::kDumpThread:
            return {"dump_thread", "dump"};
        case EventKind::kDumpFrame:
            return {"dump_frame", "dump"};
        case EventKind::kDumpSame:
            return {"dump_same", "dump"};
        case EventKind::kDumpSkipped:
            return {"dump_skipped", "dump"};
        case EventKind::kDumpEnd:
            return {"dump", "dump"};
        case EventKind::kSampleBegin:
            return {"sample_begin", "sample"};
        case EventKind::kSampleFrame:
            return {"sample_frame", "sample"};
        case EventKind::kSampleEnd:
            return {"sample_end", "sample"};
        case EventKind::kSampleSkipped:
            return {"sample_skipped", "SAMPLE"};
        case EventKind::kStillOpen:
            return {"still_open", "STILL OPEN"};
        case EventKind::kEndedAfter:
            return {"ended_after", "ENDED LATE"};
        case EventKind::kBreach:
            return {"breach", "BREACH"};
        case EventKind::kWorkerCycle:
            return {"worker_cycle", "worker"};
        case EventKind::kBacktraceThread:
            return {"backtrace_thread", "backtrace"};
        case EventKind::kStagesDropped:
            return {"dropped", "DROPPED"};
        case EventKind::kStack:
            return {"stack", "stack"};
        case EventKind::kSample:
            return {"sample", "SAMPLE"};
    }
    return {"?", "?"};
}

}  // namespace

const char* EventName(EventKind kind) {
    return WordsOf(kind).name;
}

const char* EventWord(EventKind kind) {
    return WordsOf(kind).word;
}

}  // namespace wdctool
