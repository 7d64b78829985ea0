// A replacement of the watchdog service's __brindle_start_ex for tests: a
// planned start is refused with a chosen result, as the service refuses one
// when it cannot run; every other start goes to the real service.

#ifndef WATCHDOGCDR_TESTS_WATCHDOG_FAILINGTIMERSTART_H
#define WATCHDOGCDR_TESTS_WATCHDOG_FAILINGTIMERSTART_H

namespace failingstart {

// The next timer start, on any thread, returns `result` (negative) and arms nothing.
void FailNextTimerStart(int result);

}  // namespace failingstart

#endif  // WATCHDOGCDR_TESTS_WATCHDOG_FAILINGTIMERSTART_H
