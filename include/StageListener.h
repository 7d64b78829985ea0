// What the monitor sees, handed to the host as events, and the context a
// thread attaches to them.
//
//   int id = cdr::AddStageListener([](const cdr::StageEvent& event) {
//       CountBreach(event.stage, event.costMs);
//   });
//   ...
//   {
//       cdr::ScopedStageNote camera("camera", "0");
//       monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 3000, true);
//       ...
//   }
//   cdr::RemoveStageListener(id);
//
// Delivery:
//   - Events are queued where the monitor decides them (an end mark, the
//     worker's scan) and delivered on one thread of the library,
//     "wdc-notify", started by the first AddStageListener(); never on a
//     client's thread and never with the monitor's lock held. The listeners
//     are called one after the other, in the order they were added.
//   - The queue holds 1,024 events. When it is full the newest event is
//     dropped and counted; the next event delivered carries the count in
//     `dropped`.
//   - A listener may call any public function of the library, the marks
//     included, and may add or remove listeners.
//   - A listener that blocks holds up only the events after it: the marks
//     and the scans go on, and the queue fills and drops. A listener that
//     throws (a build with exceptions) has the exception caught and an error
//     line written; the other listeners and later events are not affected.
//
// With no listener added, the marks pay one relaxed atomic load for all of
// this.
//
// After fork(), the child keeps its copy of the listeners but has no
// delivery thread and drops what its parent had queued; its first
// AddStageListener() starts a delivery thread, for every listener it holds.

#ifndef WATCHDOGCDR_STAGELISTENER_H
#define WATCHDOGCDR_STAGELISTENER_H

#include <WatchDogCdrExport.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cdr {

struct StageEvent {
    enum class Kind : int32_t {
        kJankReport,          // a breach answered with a jank report line
        kBacktraceRequested,  // a breach answered with a backtrace request
        kTimedOut,            // the scan found the stage open past its time-out and dropped it
        kSampled,             // the stage's thread was sampled while the stage is slow
        kStillOpen,           // a dropped stage passed 2, 4 or 8 times its time-out
        kEndedLate,           // the end mark of a dropped stage came
    };

    Kind kind = Kind::kJankReport;
    std::string stage;        // the full name, suffix included
    int32_t pid = 0;          // of the process
    int32_t tid = 0;          // the stage's thread; 0 when it is not known
    int32_t costMs = 0;       // how long the stage had been open (kSampled, kStillOpen) or took
    int32_t thresholdMs = 0;  // the threshold it crossed; 0 where none applies
    int32_t level = 0;        // of that threshold: 1 or 2; 0 where none applies
    int32_t timeoutMs = 0;    // the stage's time-out; 0 when it is not known
    int64_t monotonicNs = 0;  // when it happened, CLOCK_MONOTONIC
    // The notes (ScopedStageNote) of the stage's thread when it happened,
    // outermost first.
    std::vector<std::pair<std::string, std::string>> notes;
    uint32_t dropped = 0;  // events lost to a full queue since the previous one delivered
    // kBacktraceRequested only: no dump was asked for (a debugger holds the
    // process).
    bool backtraceSkipped = false;
};

// Adds `listener`; returns its id (> 0), or a negative value, with an error
// line, when the listener is empty or the delivery thread cannot start.
WATCHDOGCDR_EXPORT int AddStageListener(std::function<void(const StageEvent&)> listener);

// Removes the listener `id` (an unknown id is ignored). Once it returns the
// listener is never called again: when it is being called on the delivery
// thread, this waits for that call to return, unless it is called from the
// delivery thread itself (from inside a listener), where it does not wait.
WATCHDOGCDR_EXPORT void RemoveStageListener(int id);

// A key and a value on the calling thread for the object's lifetime, given
// with every event of a stage of that thread and in its breach line. Notes
// nest (destroy them in reverse order, as scopes do); a thread holds at most
// kMaxNotes, and a note beyond them is ignored. A key or value longer than
// kMaxNoteBytes - 1 bytes is cut there. The first note of a thread allocates
// the thread's record once; later ones allocate nothing.
class WATCHDOGCDR_EXPORT ScopedStageNote {
  public:
    static constexpr size_t kMaxNotes = 8;
    static constexpr size_t kMaxNoteBytes = 64;

    ScopedStageNote(const char* key, const char* value);
    ~ScopedStageNote();
    ScopedStageNote(const ScopedStageNote&) = delete;
    ScopedStageNote& operator=(const ScopedStageNote&) = delete;

  private:
    bool mHeld;  // whether the note found a place
};

// Says that the calling thread waits on purpose for the object's lifetime
// (a capture the user holds, a wait on a device): the scan neither drops nor
// samples a stage of this thread while it lives, and an end mark this thread
// gives meanwhile reports no breach. When the outermost one ends, every
// stage of the thread still open restarts its clock at that moment, so that
// a hang after it is reported as usual. Scopes nest. Covers the begin and
// end marks (WatchDogCdr::SetWatchDogPoint) of the process-wide monitor and
// fast stages (FastStage.h).
class WATCHDOGCDR_EXPORT IgnoreHangsInScope {
  public:
    IgnoreHangsInScope();
    ~IgnoreHangsInScope();
    IgnoreHangsInScope(const IgnoreHangsInScope&) = delete;
    IgnoreHangsInScope& operator=(const IgnoreHangsInScope&) = delete;

  private:
    bool mCounted;  // whether the thread's record took it
};

}  // namespace cdr

#endif  // WATCHDOGCDR_STAGELISTENER_H
