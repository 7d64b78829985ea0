// The two CPUs of a small device, for the tests and the benchmark hosts that
// crowd them. Header-only, with nothing but libc, so that a program that
// links no test support can include it.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_CPUCONFINEMENT_H
#define WATCHDOGCDR_TESTS_SUPPORT_CPUCONFINEMENT_H

#include <sched.h>

#include <optional>

namespace testsupport {

// Confines the calling thread, and so every thread it starts from then on
// (the service's too), to the first two of its CPUs, or to its one CPU. The
// CPUs it had, to restore them with sched_setaffinity; nothing when its
// affinity could not be read or set.
inline std::optional<cpu_set_t> ConfineToTwoCpus() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return std::nullopt;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof two, &two) != 0)
        return std::nullopt;
    return cpus;
}

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_CPUCONFINEMENT_H
