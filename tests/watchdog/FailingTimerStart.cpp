// The test program defines __brindle_start_ex and exports it, so the library's
// calls reach this definition first, whichever build of the library the
// program links; the real service is the next definition in the lookup order.

#include "tests/watchdog/FailingTimerStart.h"

#include <brindle.h>
#include <dlfcn.h>

#include <atomic>

namespace failingstart {
namespace {

std::atomic<int> g_nextStartResult{0};  // 0: no failure planned

using StartFunction = int (*)(const char*, int, void (*)(void*), void*, int);

StartFunction RealStart() {
    static const auto real =
        reinterpret_cast<StartFunction>(dlsym(RTLD_NEXT, "__brindle_start_ex"));
    return real;
}

}  // namespace

void FailNextTimerStart(int result) {
    g_nextStartResult = result;
}

}  // namespace failingstart

// Default visibility, which the tree's hidden preset would take away.
extern "C" __attribute__((visibility("default"))) int __brindle_start_ex(const char* name,
                                                                         int timeout,
                                                                         void (*callback)(void*),
                                                                         void* arg, int flag) {
    const int planned = failingstart::g_nextStartResult.exchange(0);
    if (planned != 0)
        return planned;
    return failingstart::RealStart()(name, timeout, callback, arg, flag);
}
