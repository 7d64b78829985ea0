#include "Service.h"

#include <brindle.h>
#include <pthread.h>

#include <cerrno>
#include <thread>

#include "Expiry.h"
#include "Log.h"

namespace brindle {

Service& Service::Instance() {
    static Service* const service = new Service();  // intentionally never freed
    return *service;
}

Service::Service() {
    std::thread(&Service::Run, this).detach();
}

int Service::Start(const char* name, int timeout, void (*callback)(void*), void* arg, int flag) {
    if (name == nullptr || callback == nullptr || timeout < 1) {
        LogError("refused name=%s timeout=%d callback=%s", name != nullptr ? name : "(null)",
                 timeout, callback != nullptr ? "set" : "(null)");
        return -EINVAL;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    int id;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        id = mTable.Arm(Timer{0, name, callback, arg, flag, deadline});
        if (id > 0)
            mChanged.NotifyOne();
    }
    if (id == 0) {
        LogError("refused name=%s: no timer ids left", name);
        return -EOVERFLOW;
    }
    LogInfo("start id=%d name=%s timeout=%d flag=%d", id, name, timeout, flag);
    return id;
}

int Service::End(int id) {
    EndResult result;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        result = mTable.End(id);
    }
    if (result == EndResult::kUnknown)
        return -ENOENT;
    LogInfo("end id=%d", id);
    return result == EndResult::kInFlight ? BRINDLE_END_IN_FLIGHT : BRINDLE_END_CANCELLED;
}

void Service::Run() {
    pthread_setname_np(pthread_self(), "brindle");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        const std::optional<DueTimer> due = mTable.TakeDue(Clock::now());
        if (!due) {
            WaitForNextExpiry(lock);
            continue;
        }
        // Callbacks arm and end timers and take locks that callers of End()
        // hold, so they run without the service lock.
        lock.unlock();
        Deliver(*due);
        lock.lock();
        mTable.Forget(due->id);
    }
}

void Service::WaitForNextExpiry(std::unique_lock<std::mutex>& lock) {
    if (mTable.HasWaiting()) {
        mChanged.WaitUntil(lock, mTable.NextDeadline());
    } else {
        mChanged.Wait(lock);
    }
}

}  // namespace brindle
