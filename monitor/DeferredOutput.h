// What the monitor decides while it holds m_mutex but does only once it has
// released it: its log lines, the jank report, the start of a backtrace
// thread. Each of them leaves the library (a host's logger, the jank log,
// pthread_create), and code outside may be slow, may mark a stage of its own
// or may drop the last reference to the monitor; none of that may happen with
// m_mutex held.
//
// The holder of m_mutex adds to the monitor's DeferredOutput; the release
// (WatchDogCdr::UnlockMonitor) takes it whole and carries it out without the
// lock, in the order it was decided, on the thread that held the lock. What
// one call writes, and in which order, is what it wrote when it logged in
// place.
//
// Not thread-safe on its own: guarded by m_mutex while it is added to, owned
// by one thread once taken.

#ifndef WATCHDOGCDR_MONITOR_DEFERREDOUTPUT_H
#define WATCHDOGCDR_MONITOR_DEFERREDOUTPUT_H

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

namespace cdr {

class DeferredOutput {
  public:
    // Whether debug lines are kept, asked of the log once when the lock is
    // taken: a line the log would drop is not even formatted.
    bool DebugOn() const { return mDebugOn; }
    void SetDebugOn(bool on) { mDebugOn = on; }

    // Called through WDC_DEFER_DEBUG, which tests DebugOn() first.
    void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Something else to do in its place among the lines.
    void Call(std::function<void()> action);

    bool Empty() const { return mItems.empty(); }
    // Everything added so far, leaving this one empty (its debug setting stays).
    DeferredOutput Take();
    // Writes the lines and runs the calls, in the order they were added.
    // Called without m_mutex; touches nothing of the monitor but what the
    // calls themselves do. It runs in a release, also while an exception
    // unwinds, so a call must not throw: each allocates before it is added.
    void CarryOut() noexcept;

  private:
    struct Item {
        int priority;  // of a line; 0 for a call
        std::string text;
        std::function<void()> action;
    };

    void Add(int priority, const char* format, va_list arguments);

    bool mDebugOn = false;
    std::vector<Item> mItems;
};

}  // namespace cdr

// A debug line for `out`. The test of whether debug lines are kept is inline:
// an end mark with debug lines off pays neither the variadic call nor the
// set-up of its arguments (the reason monitor/MonitorLog.h tests first too).
#define WDC_DEFER_DEBUG(out, ...)     \
    do {                              \
        if ((out).DebugOn())          \
            (out).Debug(__VA_ARGS__); \
    } while (0)

#endif  // WATCHDOGCDR_MONITOR_DEFERREDOUTPUT_H
