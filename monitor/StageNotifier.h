// The monitor's side of the stage listeners (include/StageListener.h): the
// queue its events wait in for the delivery thread "wdc-notify".
//
// The monitor queues an event where it decides it, m_mutex held or not: the
// queue has its own lock, taken after m_mutex and never the other way, held
// only to copy the event into a slot made in advance, so that queueing
// allocates nothing unless a stage's name outgrows its slot. The delivery
// thread copies the slot out without the lock, then calls the listeners
// with no lock held.
//
// With no listener ever added, NotifyStage() is one relaxed load.

#ifndef WATCHDOGCDR_MONITOR_STAGENOTIFIER_H
#define WATCHDOGCDR_MONITOR_STAGENOTIFIER_H

#include <StageListener.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace cdr {

// What the monitor knows of an event; the rest (notes, time, pid) the queue
// adds.
struct StageEventFacts {
    StageEvent::Kind kind;
    const std::string& stage;
    int32_t tid;
    int32_t costMs;
    int32_t thresholdMs;
    int32_t level;
    int32_t timeoutMs;
    bool backtraceSkipped = false;
};

// Set by the first AddStageListener(), never cleared.
extern std::atomic<bool> g_stageListenersAdded;

void QueueStageEvent(const StageEventFacts& facts);

inline void NotifyStage(const StageEventFacts& facts) {
    if (g_stageListenersAdded.load(std::memory_order_relaxed))
        QueueStageEvent(facts);
}

// Called by the monitor's fork handlers (WatchDogCdr::PrepareFork and the
// two after it), after they have taken the monitor's locks: a scan queues
// events under m_mutex, so m_mutex comes before the queue's lock.
void LockStageNotifierForFork();
void UnlockStageNotifierInParent();
void ResetStageNotifierInChild();

// The queue's capacity.
constexpr uint32_t kStageEventQueueSize = 1024;

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGENOTIFIER_H
