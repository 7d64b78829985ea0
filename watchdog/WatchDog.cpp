// tarn::WatchDog and the process-wide registry behind it: the registry's
// statics and teardown, arming, and the ways entries leave (expiry, age).

#include <WatchDog.h>

#include <brindle.h>
#include <pthread.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "contract/LogContract.h"
#include "monitor/SystemTrace.h"
#include "watchdog/BrindleHandle.h"
#include "watchdog/Registry.h"
#include "watchdog/StaticLifetime.h"
#include "watchdog/WatchDogLog.h"

namespace tarn {

// The service's thread may deliver an expiry, and a host's thread arm a
// timer, while the process exits and after static destruction has begun, so
// nothing of the registry is ever destroyed (watchdog/StaticLifetime.h):
// the teardown below ends the timers and closes it instead. The map is
// defined before the teardown, so that where it is still destroyed (GCC) the
// teardown has emptied it first.
WDC_NO_DESTROY std::map<std::string, BrindleNode> WatchDog::mBrindleMap;
int WatchDog::mReqIdGenerator = 0;

namespace {

watchdogcdr::PthreadMutex g_registryMutex = PTHREAD_MUTEX_INITIALIZER;

// The id after `last`: 1 after INT_MAX (and after anything not positive), so
// that an id is never 0 or negative and the count never overflows.
int NextRequestId(int last) {
    return last >= 1 && last < std::numeric_limits<int>::max() ? last + 1 : 1;
}

bool g_registryClosed WDC_GUARDED_BY(RegistryMutex()) = false;
std::vector<std::shared_ptr<int>>& g_retiredIdCells WDC_GUARDED_BY(RegistryMutex()) =
    *new std::vector<std::shared_ptr<int>>();

// At process exit or library unload every timer still armed ends, so that the
// service never calls into a library that is going away; from then on the
// registry stays closed.
struct RegistryTeardown {
    ~RegistryTeardown() { CloseRegistry(); }
};
WDC_EXIT_TIME_DESTRUCTOR_BEGIN
RegistryTeardown g_registryTeardown;
WDC_EXIT_TIME_DESTRUCTOR_END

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

// fork() copies the registry while no thread changes it, and the child, which
// has none of the parent's timers (the service forgets them), starts with
// none of its entries: a name the parent had armed is free in the child.
// Under the registry's lock the service's lock is taken and lines are logged
// (to a host's logger, which may mark stages), so its prepare handler must
// run before the service's and the monitor's. Prepare handlers run in the
// reverse order of their registration, and these are registered once the
// service has registered its own (brindle_init), at the first arming.
void LockRegistryForFork() WDC_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_lock(&RegistryMutex());
}

void UnlockRegistryInParent() WDC_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_unlock(&RegistryMutex());
}

// The child's service has forgotten every timer, so ending them is a no-op.
void EmptyRegistryInChild() WDC_NO_THREAD_SAFETY_ANALYSIS {
    WatchDog::mBrindleMap.clear();
    g_retiredIdCells.clear();
    pthread_mutex_unlock(&RegistryMutex());
}

void HandleForkOnce() {
    static const int registered =
        (brindle_init(),
         pthread_atfork(LockRegistryForFork, UnlockRegistryInParent, EmptyRegistryInChild));
    (void)registered;
}

}  // namespace

watchdogcdr::PthreadMutex& RegistryMutex() {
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
    watchdogcdr::PthreadMutexLock lock(RegistryMutex());
    g_registryClosed = true;
    WatchDog::mBrindleMap.clear();
    // Safe to free now: a late expiry sees the registry closed and never reads its `arg`.
    g_retiredIdCells.clear();
}

WatchDog::WatchDog(std::string name, int timeout, std::function<void()> callback, int flag)
    : mName(), mTimeout(-1), mCallback() {
    HandleForkOnce();
    watchdogcdr::PthreadMutexLock lock(RegistryMutex());
    if (IsRegistryClosed())
        return;  // the process is exiting
    RemoveBadNode(MonotonicNowUs());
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
    mReqIdGenerator = NextRequestId(mReqIdGenerator);
    const int requestId = mReqIdGenerator;
    // Declared in the reverse of the order in which they are released on return
    // (handle, name, wrapper, id cell): the timer of a node that was not entered
    // ends while the name and the id cell handed to the service are still alive.
    auto idCell = std::make_shared<int>(requestId);
    // Taken out and cleared: a moved-from std::function need not be empty
    // (libc++'s may keep its target), and the entry must hold it alone.
    std::function<void()> wrapper = MakeCallbackWrapper(std::exchange(mCallback, nullptr), timeout);
    auto sharedName = std::make_shared<std::string>(name);
    auto handle = std::make_shared<Brindle>(sharedName->c_str(), mTimeout, &WatchDog::StarveToDeath,
                                            idCell, flag);
    if (!handle->IsStarted()) {
        // No expiry will come to remove an entry, which would hold the name
        // for 61 s with nothing armed under it.
        BRINDLE_DOG_LOG("[WatchDogCdr]%s start failed: %d", mName.c_str(), handle->timerId);
        ReleaseHandle(handle);
        return;
    }
    EnterUnlessNamePresent(mName, BrindleNode(std::move(wrapper), handle, idCell, sharedName));
    BRINDLE_DOG_LOG("[WatchDogCdr]%s Begin, currentSize:%d", mName.c_str(), RegistryEntryCount());
}

void WatchDog::End() {
    watchdogcdr::PthreadMutexLock lock(RegistryMutex());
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
void WatchDog::RemoveBadNode(uint64_t nowUs) {
    BRINDLE_DOG_LOG("[WatchDogCdr]entry size %d", RegistryEntryCount());
    EraseEntriesIf([nowUs](const BrindleNode& node) { return IsOldEnoughToPrune(node, nowUs); });
    BRINDLE_DOG_LOG("[WatchDogCdr]exit size %d", RegistryEntryCount());
}

void WatchDog::StarveToDeath(void* arg) {
    watchdogcdr::PthreadMutexLock lock(RegistryMutex());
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
    // The service calls back once it has dumped, so in the system trace the
    // fired timer marks where its dump ended.
    for (const auto& [name, node] : mBrindleMap) {
        if (node.nodeId != nullptr && *node.nodeId == firedId)
            cdr::TraceInstant("backtrace timer fired", name);
    }
    const uint64_t now = MonotonicNowUs();
    EraseEntriesIf([firedId, now](const BrindleNode& node) {
        const bool fired = node.nodeId != nullptr && *node.nodeId == firedId;
        return fired || IsOldEnoughToPrune(node, now);
    });
    BRINDLE_DOG_LOG("[WatchDogCdr]remain item:%d", RegistryEntryCount());
    ReleaseRetiredIdCell(arg);
}

}  // namespace tarn
