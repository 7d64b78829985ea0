#include <WatchDog.h>

#include <utility>

#include "watchdog/Brindle.h"
#include "watchdog/Log.h"
#include "watchdog/Registry.h"

namespace tarn {

namespace {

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
void EnterUnlessNamePresent(const std::string& name, BrindleNode node) {
    if (WatchDog::mBrindleMap.find(name) == WatchDog::mBrindleMap.end()) {
        WatchDog::mBrindleMap.emplace(name, std::move(node));
    }
}

}  // namespace

WatchDog::WatchDog(std::string name, int timeout, std::function<void()> callback, int flag)
    : mName(), mTimeout(-1), mCallback() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (IsRegistryClosed())
        return;  // the process is exiting
    RemoveBadNode(GetPerfTime());
    if (mBrindleMap.count(name) != 0) {
        BRINDLE_DOG_LOG("[WatchDogCdr]WatchDog: %s exist already", name.c_str());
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
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const int size = IsRegistryClosed() ? 0 : RegistryEntryCount();
    BRINDLE_DOG_LOG("[WatchDogCdr]name %s currentSize:%d", mName.c_str(), size);
}

std::string WatchDog::GetName() const {
    return mName;
}

}  // namespace tarn
