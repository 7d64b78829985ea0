#include "Service.h"

#include <brindle.h>
#include <cutils/properties.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "BacktraceDump.h"
#include "DumpLines.h"
#include "ServiceLog.h"
#include "StackCapture.h"
#include "ThreadPlacement.h"

namespace brindle {
namespace {

constexpr char kDumpEnableProperty[] = "debug.brindle.dump_enable";

// What the service does when a timer expires, on its own thread and without
// its lock: log the expiry, carry out what the flag asks, call back.
void Deliver(const DueTimer& timer) {
    LogInfo(kTimerExpiredLine, timer.id, timer.name.c_str(), timer.flag);
    if (timer.flag & BRINDLE_FLAG_DUMP_BACKTRACE) {
        if (property_get_bool(kDumpEnableProperty, 1)) {
            DumpBacktraces(timer);
        } else {
            LogInfo("dump off id=%d", timer.id);
        }
    }
    timer.callback(timer.arg);
}

}  // namespace

Service& Service::Instance() {
    static Service* const service = new Service();  // intentionally never freed
    return *service;
}

Service::Service() {
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
}

bool Service::Init() {
    ServiceLock lock(mMutex);
    return EnsureThread();
}

bool Service::EnsureThread() {
    if (!mThreadRunning)
        mThreadRunning = threadplacement::CreateDetachedThread(ThreadMain, this) == 0;
    return mThreadRunning;
}

int Service::Start(const char* name, int timeout, void (*callback)(void*), void* arg, int flag) {
    if (name == nullptr || callback == nullptr || timeout < 1) {
        LogError("refused name=%s timeout=%d callback=%s", name != nullptr ? name : "(null)",
                 timeout, callback != nullptr ? "set" : "(null)");
        return -EINVAL;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    int id = -EAGAIN;
    {
        ServiceLock lock(mMutex);
        if (EnsureThread()) {
            id = mTable.Arm(Timer{0, name, callback, arg, flag, deadline});
            if (id > 0)
                mChanged.NotifyOne();
        }
    }
    if (id == -EAGAIN) {
        LogError("refused name=%s: the service thread could not be started", name);
        return id;
    }
    if (id == 0) {
        LogError("refused name=%s: no timer ids left", name);
        return -EOVERFLOW;
    }
    LogInfo(kTimerStartedLine, id, name, timeout, flag);
    return id;
}

int Service::QueueSample(pid_t tid, const char* label) {
    if (tid < 0 || label == nullptr) {
        LogError("sample refused tid=%d label=%s", static_cast<int>(tid),
                 label != nullptr ? label : "(null)");
        return -EINVAL;
    }
    SampleRequest request{tid, label};  // copied before the lock is taken
    bool started = false;
    bool firstRefusal = false;
    {
        ServiceLock lock(mMutex);
        started = EnsureThread();
        if (started && mSamples.size() < kMaxQueuedSamples) {
            mSamples.push_back(std::move(request));
            mChanged.NotifyOne();
            return 0;
        }
        if (started) {
            firstRefusal = !mFullnessReported;
            mFullnessReported = true;
        }
    }
    if (!started) {
        LogError("sample refused tid=%d: the service thread could not be started",
                 static_cast<int>(tid));
    } else if (firstRefusal) {
        // One line for a run of refusals, not one per refusal: a storm of
        // requests would flood the log.
        LogError("sample refused tid=%d: %zu samples queued, more are refused until one is taken",
                 static_cast<int>(tid), kMaxQueuedSamples);
    }
    return -EAGAIN;
}

int Service::End(int id) {
    EndResult result;
    {
        ServiceLock lock(mMutex);
        result = mTable.End(id);
    }
    if (result == EndResult::kUnknown)
        return -ENOENT;
    LogInfo(kTimerEndedLine, id);
    return result == EndResult::kInFlight ? BRINDLE_END_IN_FLIGHT : BRINDLE_END_CANCELLED;
}

void* Service::ThreadMain(void* service) {
    // The service thread owes nothing to whichever thread armed the first
    // timer (threadplacement/ThreadPlacement.h); placed before it is named,
    // as the monitor's threads are.
    threadplacement::TakeDefaultPlacement();
    pthread_setname_np(pthread_self(), "brindle");
    static_cast<Service*>(service)->Run();
    return nullptr;
}

void Service::Run() {
    ServiceLock lock(mMutex);
    for (;;) {
        const std::optional<DueTimer> due = mTable.TakeDue(Clock::now());
        if (!due && !mSamples.empty()) {
            // A sample is taken without the lock, as a dump is.
            const SampleRequest request = TakeNextSample();
            lock.Unlock();
            SampleThread(request);
            lock.Lock();
            continue;
        }
        if (!due) {
            WaitForNextExpiry(lock);
            continue;
        }
        // Callbacks arm and end timers and take locks that callers of End()
        // hold, so they run without the service lock.
        lock.Unlock();
        Deliver(*due);
        lock.Lock();
        mTable.Forget(due->id);
    }
}

// An expiry that is due goes first; a sample waits at most for one dump.
SampleRequest Service::TakeNextSample() {
    SampleRequest request = std::move(mSamples.front());
    mSamples.pop_front();
    mFullnessReported = false;
    return request;
}

void Service::WaitForNextExpiry(ServiceLock& lock) {
    if (mTable.HasWaiting()) {
        mChanged.WaitUntil(lock.Unique(), mTable.NextDeadline());
    } else {
        mChanged.Wait(lock.Unique());
    }
}

// fork() copies the table while no thread changes it. The child has no
// service thread, none of the parent's timers (as with POSIX timers) and none
// of its queued samples; its next call starts a thread of its own.
void Service::PrepareFork() {
    Instance().mMutex.lock();
}

void Service::ParentAfterFork() {
    Instance().mMutex.unlock();
}

void Service::ChildAfterFork() {
    Service& service = Instance();
    service.mTable.ForgetAll();
    service.mThreadRunning = false;
    service.mSamples.clear();  // of the parent's threads
    service.mFullnessReported = false;
    service.mChanged.ResetAfterFork();
    StackCapture::ResetAfterFork();
    service.mMutex.unlock();
}

}  // namespace brindle
