// tarn::WatchDog and the process-wide registry behind it: the registry's
// statics and teardown, arming, and the ways entries leave (expiry, age).

#include <WatchDog.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/LogContract.h"
#include "watchdog/BrindleHandle.h"
#include "watchdog/Registry.h"
#include "watchdog/WatchDogLog.h"

namespace tarn {

// The registry. Its statics share this file, so that their order of
// destruction is the reverse of the order below, whatever the link order.
std::map<std::string, BrindleNode> WatchDog::mBrindleMap;
int WatchDog::mReqIdGenerator = 0;

namespace {

// The service's thread may deliver an expiry while the process exits, after
// static destruction has run; the lock must still work then.
static_assert(std::is_trivially_destructible<watchdogcdr::Mutex>::value,
              "the registry lock must outlive static destruction");
watchdogcdr::Mutex g_registryMutex;

bool g_registryClosed WDC_GUARDED_BY(RegistryMutex()) = false;
std::vector<std::shared_ptr<int>> g_retiredIdCells WDC_GUARDED_BY(RegistryMutex());

struct RegistryTeardown {
    ~RegistryTeardown() { CloseRegistry(); }
};
// Defined after the map and the retired cells so that static destruction runs
// it before either of them is destroyed.
RegistryTeardown g_registryTeardown;

// Beyond this many armed timers a new one suggests the service is falling behind.
constexpr size_t kBusyEntryCount = 3;

std::function<void()> MakeCallbackWrapper(std::function<void()> callback, int timeout) {
    return [callback = std::move(callback), timeout] {
        if (callback) {
            callback();
        } else {
            BRINDLE_DOG_LOG("[WatchDogCdr]bad mCallback: %d", timeout);
        }
    };
}

// Taking the node by value destroys a node that was not entered before the
// caller logs the outcome.
void EnterUnlessNamePresent(const std::string& name, BrindleNode node)
    WDC_REQUIRES(RegistryMutex()) {
    if (WatchDog::mBrindleMap.find(name) == WatchDog::mBrindleMap.end()) {
        WatchDog::mBrindleMap.emplace(name, std::move(node));
    }
}

std::string DescribeEntry(const std::string& key, const BrindleNode& node) {
    std::string text = key + " , nodeId:";
    if (node.nodeId == nullptr)
        return text + "null";
    return text + std::to_string(*node.nodeId) + ", timeStamp:" + std::to_string(node.timeStamp);
}

}  // namespace

watchdogcdr::Mutex& RegistryMutex() {
    return g_registryMutex;
}

bool IsRegistryClosed() {
    return g_registryClosed;
}

void RetireIdCell(std::shared_ptr<int> idCell) {
    g_retiredIdCells.push_back(std::move(idCell));
}

void ReleaseRetiredIdCell(const void* arg) {
    auto isArgCell = [arg](const std::shared_ptr<int>& cell) { return cell.get() == arg; };
    g_retiredIdCells.erase(
        std::remove_if(g_retiredIdCells.begin(), g_retiredIdCells.end(), isArgCell),
        g_retiredIdCells.end());
}

void CloseRegistry() {
    watchdogcdr::MutexLock lock(RegistryMutex());
    g_registryClosed = true;
    WatchDog::mBrindleMap.clear();
    // Safe to free now: a late expiry sees the registry closed and never reads its `arg`.
    g_retiredIdCells.clear();
}

WatchDog::WatchDog(std::string name, int timeout, std::function<void()> callback, int flag)
    : mName(), mTimeout(-1), mCallback() {
    watchdogcdr::MutexLock lock(RegistryMutex());
    if (IsRegistryClosed())
        return;  // the process is exiting
    RemoveBadNode(GetPerfTime());
    if (mBrindleMap.count(name) != 0) {
        BRINDLE_DOG_LOG(logcontract::kTimerAlreadyArmedLine, name.c_str());
        DebugShow();
        return;
    }
    if (mBrindleMap.size() > kBusyEntryCount) {
        BRINDLE_DOG_LOG("[WatchDogCdr]brindle seem too busy");
        DebugShow();
    }
    Begin(std::move(name), timeout, std::move(callback), flag);
}

WatchDog::~WatchDog() {
    End();
}

void WatchDog::Begin(std::string name, int timeout, std::function<void()> callback, int flag) {
    mCallback = std::move(callback);
    Begin(std::move(name), timeout, flag);
}

void WatchDog::Begin(std::string name, int timeout, int flag) {
    if (timeout < 1 || name.empty()) {
        BRINDLE_DOG_LOG("[WatchDogCdr]%s bad arg: %d", name.c_str(), timeout);
        return;
    }
    mName = name;
    mTimeout = timeout;
    const int requestId = ++mReqIdGenerator;
    // Declared in the reverse of the order in which they are released on return
    // (handle, name, wrapper, id cell): the timer of a node that was not entered
    // ends while the name and the id cell handed to the service are still alive.
    auto idCell = std::make_shared<int>(requestId);
    std::function<void()> wrapper = MakeCallbackWrapper(std::move(mCallback), timeout);
    auto sharedName = std::make_shared<std::string>(name);
    auto handle = std::make_shared<Brindle>(sharedName->c_str(), mTimeout, &WatchDog::StarveToDeath,
                                            idCell, flag);
    EnterUnlessNamePresent(mName, BrindleNode(std::move(wrapper), handle, idCell, sharedName));
    BRINDLE_DOG_LOG("[WatchDogCdr]%s Begin, currentSize:%d", mName.c_str(), RegistryEntryCount());
}

void WatchDog::End() {
    watchdogcdr::MutexLock lock(RegistryMutex());
    const int size = IsRegistryClosed() ? 0 : RegistryEntryCount();
    BRINDLE_DOG_LOG("[WatchDogCdr]name %s currentSize:%d", mName.c_str(), size);
}

std::string WatchDog::GetName() const {
    return mName;
}

void WatchDog::DebugShow() {
    std::string text = "size:" + std::to_string(mBrindleMap.size()) + " ";
    for (const auto& [key, node] : mBrindleMap) {
        text += DescribeEntry(key, node);
    }
    BRINDLE_DOG_LOG("[WatchDogCdr]%s", text.c_str());
}

// Entries leave the registry when their timer fires, or once they are 61 s
// old, so that an expiry that never arrives cannot keep a name armed for good.
void WatchDog::RemoveBadNode(unsigned long nowUs) {
    BRINDLE_DOG_LOG("[WatchDogCdr]entry size %d", RegistryEntryCount());
    EraseEntriesIf(
        [nowUs](const BrindleNode& node) { return IsOldEnoughToPrune(node.timeStamp, nowUs); });
    BRINDLE_DOG_LOG("[WatchDogCdr]exit size %d", RegistryEntryCount());
}

void WatchDog::StarveToDeath(void* arg) {
    watchdogcdr::MutexLock lock(RegistryMutex());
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
