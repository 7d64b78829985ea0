// Waiting on a 32-bit atomic word with the futex system call: the only way to
// sleep and wake that is safe inside a signal handler.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_FUTEX_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_FUTEX_H

#include <time.h>

#include <atomic>
#include <cstdint>

namespace brindle {

// Sleeps while `word` holds `expected`, until woken, interrupted or `timeout`
// (relative; nullptr for no limit) has passed. Callers re-check the word.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout);
void FutexWakeAll(std::atomic<uint32_t>& word);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_FUTEX_H
