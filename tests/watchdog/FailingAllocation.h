// A replacement global operator new for tests that makes one planned
// allocation fail with std::bad_alloc on the thread that planned it.

#ifndef WATCHDOGCDR_TESTS_WATCHDOG_FAILINGALLOCATION_H
#define WATCHDOGCDR_TESTS_WATCHDOG_FAILINGALLOCATION_H

// ThreadSanitizer's runtime defines every operator new and delete in one
// object that the link always pulls in, so a replacement would clash with it
// and none is built there. AddressSanitizer's runtime lets itself be replaced.
#include "Sanitizers.h"
#if defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
#define FAILINGALLOC_REPLACES_NEW 0
#else
#define FAILINGALLOC_REPLACES_NEW 1
#endif

namespace failingalloc {

constexpr bool kCanFailAllocations = FAILINGALLOC_REPLACES_NEW;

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
