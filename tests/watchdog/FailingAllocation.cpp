// Kept apart from the tests so that the compiler never inlines these operators
// into a caller, where GCC mistakes malloc() paired with free() for a mismatch.

#include "tests/watchdog/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace failingalloc {
namespace {

thread_local long t_allocationsUntilFailure = 0;  // 0: no failure planned
thread_local bool t_uncounted = false;

}  // namespace

void FailAllocation(long n) {
    t_allocationsUntilFailure = n;
}
void StopFailing() {
    t_allocationsUntilFailure = 0;
}

Uncounted::Uncounted() : mWasUncounted(t_uncounted) {
    t_uncounted = true;
}
Uncounted::~Uncounted() {
    t_uncounted = mWasUncounted;
}

#if FAILINGALLOC_REPLACES_NEW
static bool ShouldFailThisAllocation() {
    if (t_allocationsUntilFailure == 0 || t_uncounted)
        return false;
    return --t_allocationsUntilFailure == 0;
}
#endif

}  // namespace failingalloc

#if FAILINGALLOC_REPLACES_NEW
void* operator new(std::size_t size) {
    if (failingalloc::ShouldFailThisAllocation())
        throw std::bad_alloc();
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#endif
