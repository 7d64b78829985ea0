// What the library's own threads do when memory runs out.
//
// Built with exceptions (the host builds), an allocation failure inside the
// body of one of its threads is caught here, so that it does not end the
// process: `onFailure` runs instead, and the thread goes on as its caller
// decides. Built without exceptions (a device's default), there is nothing
// to catch: operator new's std::bad_alloc finds no handler and the process
// ends through std::terminate, as it would in any other code of the process
// built that way. On client threads the library catches nothing: a failure
// reaches the caller (with exceptions) or ends the process (without).

#ifndef WATCHDOGCDR_MONITOR_ALLOCATIONFAILURE_H
#define WATCHDOGCDR_MONITOR_ALLOCATIONFAILURE_H

#if defined(__cpp_exceptions)
#include <new>
#endif

namespace cdr {

// Runs `body`; true unless an allocation failure cut it short.
template <typename Body, typename OnFailure>
bool RunUnlessMemoryRunsOut(Body&& body, OnFailure&& onFailure) {
#if defined(__cpp_exceptions)
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        onFailure();
        return false;
    }
#else
    (void)onFailure;
    body();
    return true;
#endif
}

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_ALLOCATIONFAILURE_H
