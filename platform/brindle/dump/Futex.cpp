/*
 * Thin wrappers over the futex system call that put a thread to sleep on an atomic word and wake
 * all of its sleepers.
 */
#include "Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brindle {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sees the atomic word as a plain 32-bit integer");

uint32_t* WordAddress(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout) {
    // The kernel compares the word before sleeping, so a change made just earlier returns at once.
    syscall(SYS_futex, WordAddress(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, WordAddress(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace brindle
