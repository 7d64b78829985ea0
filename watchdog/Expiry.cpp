// Entries leave the registry here: when their timer fires, or once they are
// 61 s old, so that an expiry that never arrives cannot keep a name armed for good.

#include <WatchDog.h>

#include "watchdog/Log.h"
#include "watchdog/Registry.h"

namespace tarn {

void WatchDog::RemoveBadNode(unsigned long nowUs) {
    BRINDLE_DOG_LOG("[WatchDogCdr]entry size %d", RegistryEntryCount());
    EraseEntriesIf(
        [nowUs](const BrindleNode& node) { return IsOldEnoughToPrune(node.timeStamp, nowUs); });
    BRINDLE_DOG_LOG("[WatchDogCdr]exit size %d", RegistryEntryCount());
}

void WatchDog::StarveToDeath(void* arg) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // After teardown the map is gone and `arg` may point into freed memory.
    if (IsRegistryClosed())
        return;
    DebugShow();
    if (arg == nullptr) {
        BRINDLE_DOG_LOG("[WatchDogCdr]arg NULL");
        return;
    }
    // Read before anything is removed: removing the fired entry may free the cell.
    const int firedId = *static_cast<const int*>(arg);
    const uint64_t now = GetPerfTime();
    EraseEntriesIf([firedId, now](const BrindleNode& node) {
        const bool fired = node.nodeId != nullptr && *node.nodeId == firedId;
        return fired || IsOldEnoughToPrune(node.timeStamp, now);
    });
    BRINDLE_DOG_LOG("[WatchDogCdr]remain item:%d", RegistryEntryCount());
    ReleaseRetiredIdCell(arg);
}

}  // namespace tarn
