// The bookkeeping of armed timers: which are waiting, in which order they
// expire, and which have been taken for delivery. Not thread-safe on its own;
// the service serialises every call under its lock, which is what makes the
// choice between "cancelled" and "in flight" atomic.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_TIMERTABLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_TIMERTABLE_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Clock.h"

namespace brindle {

struct Timer {
    int id;
    const char* name;  // kept as a pointer: the caller keeps it valid until brindle_end()
    void (*callback)(void*);
    void* arg;
    int flag;
    Clock::time_point deadline;
};

// A timer taken for delivery. Its name is copied while the service lock is
// held: once brindle_end() has returned (in flight), the caller may free its
// own, while the expiry is still being logged and dumped.
struct DueTimer {
    int id;
    std::string name;
    void (*callback)(void*);
    void* arg;
    int flag;
};

enum class EndResult { kUnknown, kCancelled, kInFlight };

class TimerTable {
  public:
    // Gives the timer the next id and queues it. Returns 0 once every positive
    // int has been handed out, so that an id is never used twice.
    int Arm(Timer timer);
    EndResult End(int id);

    bool HasWaiting() const { return !mQueue.empty(); }
    Clock::time_point NextDeadline() const { return mQueue.begin()->first; }
    // Removes the earliest timer due at `now` from the queue and marks it as
    // being delivered; from then on End() reports it in flight.
    std::optional<DueTimer> TakeDue(Clock::time_point now);
    // Called once a delivered callback has returned.
    void Forget(int id) { mTimers.erase(id); }
    // Forgets every timer but keeps the ids used, so that none is reused.
    void ForgetAll() {
        mTimers.clear();
        mQueue.clear();
    }

  private:
    struct Entry {
        Timer timer;
        bool delivering;
    };
    using QueueKey = std::pair<Clock::time_point, int>;  // the id orders equal deadlines

    int mLastId = 0;
    std::map<int, Entry> mTimers;
    std::set<QueueKey> mQueue;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_TIMERTABLE_H
