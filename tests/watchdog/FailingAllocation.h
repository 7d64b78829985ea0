// A replacement global operator new for tests that makes one planned
// allocation fail with std::bad_alloc on the thread that planned it.

#ifndef WATCHDOGCDR_TESTS_WATCHDOG_FAILINGALLOCATION_H
#define WATCHDOGCDR_TESTS_WATCHDOG_FAILINGALLOCATION_H

namespace failingalloc {

// The `n`th allocation from now on this thread throws (n >= 1); later ones succeed.
void FailAllocation(long n);
void StopFailing();

// Allocations on this thread are not counted while one of these lives.
class Uncounted {
  public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

  private:
    bool mWasUncounted;
};

}  // namespace failingalloc

#endif  // WATCHDOGCDR_TESTS_WATCHDOG_FAILINGALLOCATION_H
