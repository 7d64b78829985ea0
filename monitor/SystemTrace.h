// Stages as slices of the system trace, beside the kernel's scheduling and
// the other processes.
//
// A stage is a slice on the thread that began it: a fast stage, and a pair
// marked with appendTid (whose end comes on the same thread), as a begin and
// an end of that thread; a pair marked without it, which may end on another
// thread, as an asynchronous slice whose cookie is drawn from its name.
// Breaches, backtrace requests and the expiry of a backtrace timer (the
// end of its dump) are instant events.
//
// On a device the trace is atrace's, under the camera tag, and follows
// atrace's own enable state. On a host it is tracefs' trace_marker, in the
// same text format, opened once; it follows the property
// "vendor.camera.WatchDogCdr.Trace" (default false), read at the first mark,
// at every cycle of a worker and at every RegisterStage()
// (RefreshSystemTrace, which reads it again, opens trace_marker the first
// time it is true, and returns whether tracing is on). Tracing off, a
// mark pays one relaxed load; on, each event is one write(2) of at most
// kTraceLineMax bytes, names cut to fit.
//
// Thread-safe; callable with any lock held. Writes go straight to the
// kernel and never block on the library's locks.

#ifndef WATCHDOGCDR_MONITOR_SYSTEMTRACE_H
#define WATCHDOGCDR_MONITOR_SYSTEMTRACE_H

#include <WatchDogCdr.h>

#include <atomic>
#include <string>

#if defined(__ANDROID__)
#include <cutils/trace.h>
#endif

namespace cdr {

inline constexpr size_t kTraceLineMax = 512;

#if defined(__ANDROID__)
inline bool SystemTraceOn() {
    return atrace_is_tag_enabled(ATRACE_TAG_CAMERA) != 0;
}
// atrace follows its own switch: nothing to read.
inline bool RefreshSystemTrace() {
    return SystemTraceOn();
}
#else
enum SystemTraceState : int { kTraceUnread, kTraceOff, kTraceOn };
extern std::atomic<int> g_systemTraceState;
bool RefreshSystemTrace();
// The first call reads the property; every later one is one relaxed load.
inline bool SystemTraceOn() {
    const int state = g_systemTraceState.load(std::memory_order_relaxed);
    return state == kTraceOn || (state == kTraceUnread && RefreshSystemTrace());
}
#endif

// Each writes one event when tracing is on; callers test SystemTraceOn()
// first where the test is all a mark may pay.
void TraceSliceBegin(const std::string& name);
void TraceSliceEnd();
void TraceAsyncBegin(const std::string& name);
void TraceAsyncEnd(const std::string& name);
// "<what> <name>", an instant event; tests SystemTraceOn() itself.
void TraceInstant(const char* what, const std::string& name);

// A watch point of SetWatchDogPoint, `name` with its suffix if it has one.
inline void TraceWatchPoint(const std::string& name, WATCHDOG_FLAG pointType, bool appendTid) {
    if (!SystemTraceOn())
        return;
    if (appendTid)
        pointType == WATCHDOG_BEGIN ? TraceSliceBegin(name) : TraceSliceEnd();
    else
        pointType == WATCHDOG_BEGIN ? TraceAsyncBegin(name) : TraceAsyncEnd(name);
}

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_SYSTEMTRACE_H
