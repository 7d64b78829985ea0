// The stage listeners: their registry, the event queue and the delivery
// thread "wdc-notify". Statics are never destroyed (the delivery thread runs
// on through exit): the locks and conditions are constant-initialised, the
// rest allocated once and kept.

#include "monitor/StageNotifier.h"

#include <WatchDogCdrThreadAnnotations.h>
#include <pthread.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "monitor/AllocationFailure.h"
#include "monitor/DetachedThread.h"
#include "monitor/MonitorLog.h"
#include "monitor/StageNotes.h"

namespace cdr {

std::atomic<bool> g_stageListenersAdded{false};

namespace {

constexpr char kNotifyThreadName[] = "wdc-notify";
// A slot's name is reserved at this size, so that queueing the usual name
// allocates nothing.
constexpr size_t kReservedNameBytes = 128;

struct QueuedEvent {
    StageEvent::Kind kind;
    std::string stage;
    int32_t tid;
    int32_t costMs;
    int32_t thresholdMs;
    int32_t level;
    int32_t timeoutMs;
    int64_t monotonicNs;
    bool backtraceSkipped;
    NoteSnapshot notes;
};

using Listener = std::function<void(const StageEvent&)>;

struct ListenerEntry {
    int id;
    std::shared_ptr<const Listener> listener;
};

// The queue: slots [head, tail) wait for the delivery thread, which copies
// slot `head` out without the lock before it moves head on; producers write
// only slots from tail on, so that copy never races a write.
watchdogcdr::PthreadMutex g_queueMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_queueCond = PTHREAD_COND_INITIALIZER;
QueuedEvent* g_slots WDC_GUARDED_BY(g_queueMutex) = nullptr;
uint64_t g_head WDC_GUARDED_BY(g_queueMutex) = 0;
uint64_t g_tail WDC_GUARDED_BY(g_queueMutex) = 0;
uint32_t g_dropped WDC_GUARDED_BY(g_queueMutex) = 0;

// The registry. Listeners are called in the order of their ids.
watchdogcdr::PthreadMutex g_listenerMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_deliveredCond = PTHREAD_COND_INITIALIZER;
std::vector<ListenerEntry>* g_listeners WDC_GUARDED_BY(g_listenerMutex) = nullptr;
int g_lastId WDC_GUARDED_BY(g_listenerMutex) = 0;
int g_deliveringTo WDC_GUARDED_BY(g_listenerMutex) = 0;  // the listener being called, or 0
bool g_notifyStarted WDC_GUARDED_BY(g_listenerMutex) = false;
bool g_notifyThreadKnown WDC_GUARDED_BY(g_listenerMutex) = false;
pthread_t g_notifyThread WDC_GUARDED_BY(g_listenerMutex);

using watchdogcdr::PthreadMutexLock;

StageEvent ToEvent(const QueuedEvent& queued, uint32_t dropped) {
    StageEvent event;
    event.kind = queued.kind;
    event.stage = queued.stage;
    event.pid = static_cast<int32_t>(getpid());
    event.tid = queued.tid;
    event.costMs = queued.costMs;
    event.thresholdMs = queued.thresholdMs;
    event.level = queued.level;
    event.timeoutMs = queued.timeoutMs;
    event.monotonicNs = queued.monotonicNs;
    for (uint32_t i = 0; i < queued.notes.count; ++i)
        event.notes.emplace_back(queued.notes.keys[i], queued.notes.values[i]);
    event.dropped = dropped;
    event.backtraceSkipped = queued.backtraceSkipped;
    return event;
}

// The next listener after `previousId`, marked as being called; null when
// there is none.
std::shared_ptr<const Listener> NextListener(int previousId, int* id) {
    PthreadMutexLock lock(g_listenerMutex);
    for (const ListenerEntry& entry : *g_listeners) {
        if (entry.id > previousId) {
            *id = entry.id;
            g_deliveringTo = entry.id;
            return entry.listener;
        }
    }
    return nullptr;
}

void CallListener(const Listener& listener, const StageEvent& event) {
#if defined(__cpp_exceptions)
    try {
        listener(event);
    } catch (...) {
        WDC_LOGE("[WatchDogCdr]%s() a stage listener threw on %s", "DeliverStageEvent",
                 event.stage.c_str());
    }
#else
    listener(event);
#endif
}

void Deliver(const StageEvent& event) {
    int id = 0;
    while (std::shared_ptr<const Listener> listener = NextListener(id, &id)) {
        CallListener(*listener, event);
        listener.reset();
        PthreadMutexLock lock(g_listenerMutex);
        g_deliveringTo = 0;
        pthread_cond_broadcast(&g_deliveredCond);
    }
}

// Waits for the oldest event; returns its copy, with what was dropped
// before it, and frees its slot.
StageEvent TakeOldest() WDC_NO_THREAD_SAFETY_ANALYSIS {
    // The slot stays the delivery thread's between the two locked parts: no
    // producer writes it until head moves past it.
    pthread_mutex_lock(&g_queueMutex);
    while (g_head == g_tail)
        pthread_cond_wait(&g_queueCond, &g_queueMutex);
    const QueuedEvent& slot = g_slots[g_head % kStageEventQueueSize];
    const uint32_t dropped = g_dropped;
    g_dropped = 0;
    pthread_mutex_unlock(&g_queueMutex);

    StageEvent event;
    RunUnlessMemoryRunsOut([&] { event = ToEvent(slot, dropped); },
                           [&] { event.dropped = dropped; });
    PthreadMutexLock lock(g_queueMutex);
    ++g_head;
    return event;
}

void NotifyLoop() {
    {
        PthreadMutexLock lock(g_listenerMutex);
        g_notifyThread = pthread_self();
        g_notifyThreadKnown = true;
    }
    for (;;) {
        const StageEvent event = TakeOldest();
        RunUnlessMemoryRunsOut([&] { Deliver(event); },
                               [&] {
                                   WDC_LOGE("[WatchDogCdr]%s() out of memory delivering %s",
                                            "DeliverStageEvent", event.stage.c_str());
                               });
    }
}

// Makes the queue and starts the delivery thread, once; 0 or an error number.
int StartDelivery() WDC_REQUIRES(g_listenerMutex) {
    if (g_notifyStarted)
        return 0;
    if (g_listeners == nullptr) {
        g_listeners = new (std::nothrow) std::vector<ListenerEntry>;
        if (g_listeners == nullptr)
            return ENOMEM;
    }
    {
        PthreadMutexLock lock(g_queueMutex);
        if (g_slots == nullptr) {
            QueuedEvent* slots = new (std::nothrow) QueuedEvent[kStageEventQueueSize];
            if (slots == nullptr)
                return ENOMEM;
            bool reserved = RunUnlessMemoryRunsOut(
                [&] {
                    for (uint32_t i = 0; i < kStageEventQueueSize; ++i)
                        slots[i].stage.reserve(kReservedNameBytes);
                },
                [] {});
            if (!reserved) {
                delete[] slots;
                return ENOMEM;
            }
            g_slots = slots;
        }
    }
    const int error = StartMonitorThread(kNotifyThreadName, NotifyLoop);
    if (error == 0)
        g_notifyStarted = true;
    return error;
}

}  // namespace

void QueueStageEvent(const StageEventFacts& facts) {
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    PthreadMutexLock lock(g_queueMutex);
    if (g_slots == nullptr)
        return;
    if (g_tail - g_head >= kStageEventQueueSize) {
        if (g_dropped != UINT32_MAX)
            ++g_dropped;
        return;
    }
    QueuedEvent& slot = g_slots[g_tail % kStageEventQueueSize];
    slot.kind = facts.kind;
    slot.stage.assign(facts.stage);
    slot.tid = facts.tid;
    slot.costMs = facts.costMs;
    slot.thresholdMs = facts.thresholdMs;
    slot.level = facts.level;
    slot.timeoutMs = facts.timeoutMs;
    slot.monotonicNs = now;
    slot.backtraceSkipped = facts.backtraceSkipped;
    SnapshotNotesOf(facts.tid, &slot.notes);
    ++g_tail;
    pthread_cond_signal(&g_queueCond);
}

namespace {

// The new listener's id, or a negative error number.
int AddUnderLock(std::shared_ptr<const Listener> listener) {
    PthreadMutexLock lock(g_listenerMutex);
    const int error = StartDelivery();
    if (error != 0)
        return -error;
    if (g_lastId == INT32_MAX)
        return -ERANGE;
    g_listeners->push_back({++g_lastId, std::move(listener)});
    g_stageListenersAdded.store(true, std::memory_order_relaxed);
    return g_lastId;
}

}  // namespace

int AddStageListener(std::function<void(const StageEvent&)> listener) {
    if (!listener) {
        WDC_LOGE("[WatchDogCdr]%s() refused: an empty listener", "AddStageListener");
        return -EINVAL;
    }
    auto shared = std::make_shared<const Listener>(std::move(listener));
    const int id = AddUnderLock(std::move(shared));
    // Written with the lock released: a host's logger may mark stages.
    if (id == -ERANGE)
        WDC_LOGE("[WatchDogCdr]%s() refused: no listener id left", "AddStageListener");
    else if (id < 0)
        WDC_LOGE("[WatchDogCdr]%s() cannot start the %s thread: %s", "AddStageListener",
                 kNotifyThreadName, std::strerror(-id));
    return id;
}

void RemoveStageListener(int id) {
    std::shared_ptr<const Listener> removed;  // let go of after the lock
    PthreadMutexLock lock(g_listenerMutex);
    if (g_listeners == nullptr)
        return;
    for (auto entry = g_listeners->begin(); entry != g_listeners->end(); ++entry) {
        if (entry->id == id) {
            removed = std::move(entry->listener);
            g_listeners->erase(entry);
            break;
        }
    }
    const bool onDeliveryThread =
        g_notifyThreadKnown && pthread_equal(g_notifyThread, pthread_self()) != 0;
    while (!onDeliveryThread && g_deliveringTo == id && id != 0)
        pthread_cond_wait(&g_deliveredCond, &g_listenerMutex);
}

// fork() (through the monitor's handlers, which take its locks first): both
// locks are held across it, so that the child finds them free and the state
// consistent. The child has no delivery thread: its queue is
// emptied and the next AddStageListener starts one.
void LockStageNotifierForFork() WDC_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_lock(&g_listenerMutex);
    pthread_mutex_lock(&g_queueMutex);
}

void UnlockStageNotifierInParent() WDC_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_unlock(&g_queueMutex);
    pthread_mutex_unlock(&g_listenerMutex);
}

void ResetStageNotifierInChild() WDC_NO_THREAD_SAFETY_ANALYSIS {
    g_notifyStarted = false;
    g_notifyThreadKnown = false;
    g_deliveringTo = 0;
    g_head = g_tail;
    g_dropped = 0;
    UnlockStageNotifierInParent();
}

}  // namespace cdr
