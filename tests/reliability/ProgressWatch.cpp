#include "ProgressWatch.h"

#include <cstdio>
#include <cstdlib>

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kCheckInterval{200};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProgressWatch::ProgressWatch(std::string what, size_t slots, std::chrono::seconds stallLimit)
    : mWhat(std::move(what)),
      mSlots(slots),
      mStallLimitNs(std::chrono::duration_cast<std::chrono::nanoseconds>(stallLimit).count()),
      mLastTickNs(new std::atomic<int64_t>[slots]) {
    const int64_t now = NowNs();
    for (size_t slot = 0; slot < mSlots; ++slot)
        mLastTickNs[slot].store(now, std::memory_order_relaxed);
    mWatcher = std::thread(&ProgressWatch::Watch, this);
}

ProgressWatch::~ProgressWatch() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mStop.notify_all();
    mWatcher.join();
}

void ProgressWatch::Tick(size_t slot) {
    mLastTickNs[slot].store(NowNs(), std::memory_order_relaxed);
}

void ProgressWatch::Finish(size_t slot) {
    mLastTickNs[slot].store(kFinished, std::memory_order_relaxed);
}

void ProgressWatch::Watch() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop.wait_for(lock, kCheckInterval, [this] { return mStopping; })) {
        AbortIfStalled(NowNs());
    }
}

void ProgressWatch::AbortIfStalled(int64_t nowNs) const {
    for (size_t slot = 0; slot < mSlots; ++slot) {
        const int64_t last = mLastTickNs[slot].load(std::memory_order_relaxed);
        if (last != kFinished && nowNs - last > mStallLimitNs) {
            std::fprintf(stderr, "%s: thread %zu made no progress for %lld ms; aborting\n",
                         mWhat.c_str(), slot, static_cast<long long>((nowNs - last) / 1000000));
            std::abort();
        }
    }
}

}  // namespace reliability
