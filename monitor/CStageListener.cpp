// The C interface of the stage listeners: each C listener is a C++ one that
// lays the event out as the plain struct for the call.

#include <StageListener.h>
#include <stage_listener.h>

#include <cerrno>
#include <vector>

#include "monitor/MonitorLog.h"

namespace cdr {
namespace {

static_assert(static_cast<int>(StageEvent::Kind::kJankReport) == WATCHDOGCDR_EVENT_JANK_REPORT &&
                  static_cast<int>(StageEvent::Kind::kBacktraceRequested) ==
                      WATCHDOGCDR_EVENT_BACKTRACE_REQUESTED &&
                  static_cast<int>(StageEvent::Kind::kTimedOut) == WATCHDOGCDR_EVENT_TIMED_OUT &&
                  static_cast<int>(StageEvent::Kind::kSampled) == WATCHDOGCDR_EVENT_SAMPLED &&
                  static_cast<int>(StageEvent::Kind::kStillOpen) == WATCHDOGCDR_EVENT_STILL_OPEN &&
                  static_cast<int>(StageEvent::Kind::kEndedLate) == WATCHDOGCDR_EVENT_ENDED_LATE,
              "the C kinds are the C++ ones");

void CallCListener(watchdogcdr_listener_fn fn, void* arg, const StageEvent& event) {
    std::vector<watchdogcdr_stage_note> notes;
    notes.reserve(event.notes.size());
    for (const auto& [key, value] : event.notes)
        notes.push_back({key.c_str(), value.c_str()});
    const watchdogcdr_stage_event plain = {
        static_cast<watchdogcdr_stage_event_kind>(event.kind),
        event.stage.c_str(),
        event.pid,
        event.tid,
        event.costMs,
        event.thresholdMs,
        event.level,
        event.timeoutMs,
        event.monotonicNs,
        notes.data(),
        notes.size(),
        event.dropped,
        event.backtraceSkipped ? 1 : 0,
    };
    fn(&plain, arg);
}

}  // namespace
}  // namespace cdr

extern "C" int watchdogcdr_add_listener(watchdogcdr_listener_fn fn, void* arg) {
    if (fn == nullptr) {
        WDC_LOGE("[WatchDogCdr]%s() refused: no function", "watchdogcdr_add_listener");
        return -EINVAL;
    }
    return cdr::AddStageListener(
        [fn, arg](const cdr::StageEvent& event) { cdr::CallCListener(fn, arg, event); });
}

extern "C" void watchdogcdr_remove_listener(int id) {
    cdr::RemoveStageListener(id);
}
