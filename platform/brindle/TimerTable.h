// The bookkeeping of armed timers: which are waiting, in which order they
// expire, and which have been taken for delivery. Not thread-safe on its own;
// the service serialises every call under its lock, which is what makes the
// choice between "cancelled" and "in flight" atomic.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_TIMERTABLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_TIMERTABLE_H

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace brindle {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct Timer {
    int id;
    const char* name;  // kept as a pointer: the caller keeps it valid until brindle_end()
    int timeout;
    void (*callback)(void*);
    void* arg;
    int flag;
    Clock::time_point deadline;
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
    std::optional<Timer> TakeDue(Clock::time_point now);
    // Called once a delivered callback has returned.
    void Forget(int id) { mTimers.erase(id); }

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
