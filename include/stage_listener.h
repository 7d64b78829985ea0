/*
 * The stage listeners of StageListener.h for hosts written in C.
 *
 *   static void on_event(const struct watchdogcdr_stage_event* event, void* arg) {
 *       ++*(int*)arg;
 *   }
 *   int id = watchdogcdr_add_listener(on_event, &breaches);
 *   ...
 *   watchdogcdr_remove_listener(id);
 *
 * The events, their delivery on the library's thread "wdc-notify", the queue
 * and what it drops are those of StageListener.h. The event and everything
 * it points to live only for the call.
 */

#ifndef WATCHDOGCDR_STAGE_LISTENER_H
#define WATCHDOGCDR_STAGE_LISTENER_H

#include <WatchDogCdrExport.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum watchdogcdr_stage_event_kind {
    WATCHDOGCDR_EVENT_JANK_REPORT = 0,
    WATCHDOGCDR_EVENT_BACKTRACE_REQUESTED = 1,
    WATCHDOGCDR_EVENT_TIMED_OUT = 2,
    WATCHDOGCDR_EVENT_SAMPLED = 3,
    WATCHDOGCDR_EVENT_STILL_OPEN = 4,
    WATCHDOGCDR_EVENT_ENDED_LATE = 5,
};

struct watchdogcdr_stage_note {
    const char* key;
    const char* value;
};

struct watchdogcdr_stage_event {
    enum watchdogcdr_stage_event_kind kind;
    const char* stage; /* the full name, suffix included */
    int32_t pid;
    int32_t tid; /* the stage's thread; 0 when it is not known */
    int32_t cost_ms;
    int32_t threshold_ms;                       /* 0 where no threshold applies */
    int32_t level;                              /* 1 or 2; 0 where no threshold applies */
    int32_t timeout_ms;                         /* 0 when it is not known */
    int64_t monotonic_ns;                       /* when it happened, CLOCK_MONOTONIC */
    const struct watchdogcdr_stage_note* notes; /* outermost first */
    size_t note_count;
    uint32_t dropped;      /* events lost to a full queue since the previous one */
    int backtrace_skipped; /* 1 when a backtrace request asked for no dump */
};

typedef void (*watchdogcdr_listener_fn)(const struct watchdogcdr_stage_event* event, void* arg);

/* Returns the listener's id (> 0), or a negative error number with an error
 * line (fn is null, no thread for delivery, no memory). */
WATCHDOGCDR_EXPORT int watchdogcdr_add_listener(watchdogcdr_listener_fn fn, void* arg);
/* Once it returns, fn is never called again for this id (see
 * cdr::RemoveStageListener: from inside a listener it does not wait). */
WATCHDOGCDR_EXPORT void watchdogcdr_remove_listener(int id);

#ifdef __cplusplus
}
#endif

#endif /* WATCHDOGCDR_STAGE_LISTENER_H */
