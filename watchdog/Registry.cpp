#include "watchdog/Registry.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace tarn {

std::map<std::string, BrindleNode> WatchDog::mBrindleMap;
int WatchDog::mReqIdGenerator = 0;

namespace {

// The service's thread may deliver an expiry while the process exits, after
// static destruction has run; the lock must still work then.
static_assert(std::is_trivially_destructible<std::mutex>::value,
              "the registry lock must outlive static destruction");
std::mutex sMapMutex;

bool sRegistryClosed = false;                       // guarded by sMapMutex
std::vector<std::shared_ptr<int>> sRetiredIdCells;  // guarded by sMapMutex

struct RegistryTeardown {
    ~RegistryTeardown() { CloseRegistry(); }
};
// Defined after the map and the retired cells so that static destruction runs
// it before either of them is destroyed.
RegistryTeardown sRegistryTeardown;

}  // namespace

std::mutex& RegistryMutex() {
    return sMapMutex;
}

bool IsRegistryClosed() {
    return sRegistryClosed;
}

void RetireIdCell(std::shared_ptr<int> idCell) {
    sRetiredIdCells.push_back(std::move(idCell));
}

void ReleaseRetiredIdCell(const void* arg) {
    auto isArgCell = [arg](const std::shared_ptr<int>& cell) { return cell.get() == arg; };
    sRetiredIdCells.erase(std::remove_if(sRetiredIdCells.begin(), sRetiredIdCells.end(), isArgCell),
                          sRetiredIdCells.end());
}

void CloseRegistry() {
    std::lock_guard<std::mutex> lock(sMapMutex);
    sRegistryClosed = true;
    WatchDog::mBrindleMap.clear();
    // Safe to free now: a late expiry sees the registry closed and never reads its `arg`.
    sRetiredIdCells.clear();
}

}  // namespace tarn
