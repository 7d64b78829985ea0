// Counts the log lines that mark the library's diagnostics, without keeping
// the lines: a load test writes far too many to store. Installed as the
// process's logger; the counters are static and outlive every thread that
// may still log while the process exits.

#ifndef WATCHDOGCDR_TESTS_RELIABILITY_EVENTTALLY_H
#define WATCHDOGCDR_TESTS_RELIABILITY_EVENTTALLY_H

#include <cstdint>

namespace reliability {

struct Tally {
    uint64_t lines;         // every line handed to the logger
    uint64_t janks;         // jank reports
    uint64_t scanBreaches;  // stages the worker's scan dropped
    uint64_t armed;         // watchdog service timers started
    uint64_t expired;       // watchdog service timers that fired
};

// Installs the counting logger and lets lines from `minimumPriority` up through.
void StartTally(int minimumPriority);
Tally ReadTally();

}  // namespace reliability

#endif  // WATCHDOGCDR_TESTS_RELIABILITY_EVENTTALLY_H
