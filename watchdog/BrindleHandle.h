// Brindle: the handle of one timer of the system watchdog service. Handles are
// held only through std::shared_ptr, so the timer ends when the last reference
// goes.
//
// The service keeps the `arg` it was given as a pointer and may still read it
// after brindle_end() has returned, when it had already begun delivering the
// expiry. The handle therefore co-owns the id cell behind `arg` and, in that
// case, hands it to the registry's retired cells, where it stays until the
// expiry callback has read it. Destroy handles only with the registry lock
// held: a shared_ptr's own destructor carries no annotation, so the library
// lets go of a handle only through ReleaseHandle() or ~BrindleNode, both of
// which the compiler checks.

#ifndef WATCHDOGCDR_WATCHDOG_BRINDLEHANDLE_H
#define WATCHDOGCDR_WATCHDOG_BRINDLEHANDLE_H

#include <WatchDog.h>

#include <memory>

class Brindle {
  public:
    // Starts the service if needed and arms a timer of `timeout` seconds that
    // calls `expiry` with a pointer to the int in `idCell`. `name` must stay
    // valid until this handle is destroyed.
    Brindle(const char* name, int timeout, void (*expiry)(void*), std::shared_ptr<int> idCell,
            int flag);
    Brindle(const Brindle&) = delete;
    Brindle& operator=(const Brindle&) = delete;
    // Ends the timer.
    ~Brindle() WDC_REQUIRES(tarn::RegistryMutex());

    // False when the service refused the timer (a negative timerId).
    bool IsStarted() const { return timerId >= 0; }

    int timerId;                  // whatever __brindle_start_ex returned, failure included
    std::shared_ptr<int> idCell;  // the cell the service was handed as `arg`
};

namespace tarn {

// Drops `handle`; the last reference ends the timer.
inline void ReleaseHandle(std::shared_ptr<Brindle>& handle) WDC_REQUIRES(RegistryMutex()) {
    handle.reset();
}

}  // namespace tarn

#endif  // WATCHDOGCDR_WATCHDOG_BRINDLEHANDLE_H
