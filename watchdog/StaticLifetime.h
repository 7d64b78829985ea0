// How the library's statics end. The host's threads, the monitor's worker and
// the watchdog service's thread go on running while the process exits, so a
// static that one of them can still reach must outlive static destruction:
//
//   - a lock is a pthread_mutex_t initialised with PTHREAD_MUTEX_INITIALIZER,
//     which has neither a constructor nor a destructor (std::mutex has a
//     destructor with some C++ libraries, libc++ on Bionic among them, which
//     destroys the mutex, and a later lock then aborts);
//   - an object of a type the library chooses is allocated and never freed;
//   - an object whose name and type the exported interface fixes is defined
//     WDC_NO_DESTROY, and what its destruction used to do is done explicitly
//     by a teardown object that leaves it empty.
//
// The teardown objects are the only statics with an exit-time destructor, on
// purpose; each is defined between WDC_EXIT_TIME_DESTRUCTOR_BEGIN and _END.

#ifndef WATCHDOGCDR_WATCHDOG_STATICLIFETIME_H
#define WATCHDOGCDR_WATCHDOG_STATICLIFETIME_H

// Clang's no_destroy: the object's destructor is never registered. Compilers
// without it (GCC) still destroy such an object, once its teardown has
// emptied it.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::no_destroy)
#define WDC_NO_DESTROY [[clang::no_destroy]]
#endif
#endif
#ifndef WDC_NO_DESTROY
#define WDC_NO_DESTROY
#endif

#if defined(__clang__)
// _Pragma takes one unbroken string literal.
// clang-format off
#define WDC_EXIT_TIME_DESTRUCTOR_BEGIN \
    _Pragma("clang diagnostic push") \
    _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")
// clang-format on
#define WDC_EXIT_TIME_DESTRUCTOR_END _Pragma("clang diagnostic pop")
#else
#define WDC_EXIT_TIME_DESTRUCTOR_BEGIN
#define WDC_EXIT_TIME_DESTRUCTOR_END
#endif

#endif  // WATCHDOGCDR_WATCHDOG_STATICLIFETIME_H
