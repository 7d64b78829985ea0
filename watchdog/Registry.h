// The process-wide state behind tarn::WatchDog, beside the lock that guards
// WatchDog::mBrindleMap and WatchDog::mReqIdGenerator (RegistryMutex(),
// declared with the class): the id cells retired while an expiry that reads
// them is still on its way, and the registry's teardown at process exit or
// library unload. Everything here is internal to the library.

#ifndef WATCHDOGCDR_WATCHDOG_REGISTRY_H
#define WATCHDOGCDR_WATCHDOG_REGISTRY_H

#include <WatchDog.h>

#include <cstdint>
#include <iterator>
#include <memory>

namespace tarn {

// True once the registry has been torn down; from then on nothing may read
// the registry or an expiry's `arg`.
bool IsRegistryClosed() WDC_REQUIRES(RegistryMutex());

// Keeps an id cell alive for an expiry that the service is already
// delivering.
void RetireIdCell(std::shared_ptr<int> idCell) WDC_REQUIRES(RegistryMutex());

// Frees the retired cell that `arg` points into, once its expiry has read it.
void ReleaseRetiredIdCell(const void* arg) WDC_REQUIRES(RegistryMutex());

// Ends every timer and closes the registry for good. Takes RegistryMutex().
// Runs at process exit or library unload.
void CloseRegistry() WDC_EXCLUDES(RegistryMutex());

// The number of entries, as the log lines print it.
inline int RegistryEntryCount() WDC_REQUIRES(RegistryMutex()) {
    return static_cast<int>(WatchDog::mBrindleMap.size());
}

// The clock entries are aged by, in microseconds: CLOCK_MONOTONIC, which
// setting the wall clock does not move, and which the watchdog service's own
// timers run on, so an entry is pruned only once its timer has had 61 s of
// that clock to fire. (CLOCK_BOOTTIME would also count a suspend, during
// which the service's timers do not run.)
uint64_t MonotonicNowUs();

// Test hooks: from now on MonotonicNowUs() reads `stepUs` more, as if that
// much time had passed, or GetPerfTime() does, as if the wall clock had been
// set forward. Both only ever move forward.
void AdvanceMonotonicClockForTesting(uint64_t stepUs);
void StepWallClockForwardForTesting(uint64_t stepUs);

// An entry is pruned once it is 61 s old by its monotonicStamp. One stamped
// after `nowUs` (a `nowUs` read before the entry was made) is not old at all.
inline bool IsOldEnoughToPrune(const BrindleNode& node, uint64_t nowUs) {
    constexpr uint64_t kPruneAgeUs = 61'000'000;
    return node.monotonicStamp < nowUs && nowUs - node.monotonicStamp >= kPruneAgeUs;
}

// Removes, in key order, the entries whose node satisfies `shouldRemove`.
template <typename Predicate>
void EraseEntriesIf(Predicate shouldRemove) WDC_REQUIRES(RegistryMutex()) {
    auto& map = WatchDog::mBrindleMap;
    for (auto it = map.begin(); it != map.end();) {
        it = shouldRemove(it->second) ? map.erase(it) : std::next(it);
    }
}

}  // namespace tarn

#endif  // WATCHDOGCDR_WATCHDOG_REGISTRY_H
