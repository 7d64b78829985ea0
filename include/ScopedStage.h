// cdr::ScopedStage: marks a stage for the length of a scope.
//
//   void SerializeBanner() {
//       WATCHDOGCDR_SCOPED_STAGE("BannerSerialize", 3000);
//       ...  // the stage ends when the scope is left, by return or by exception
//   }
//
// The constructor makes the begin mark and the destructor the end mark, both
// on the process-wide monitor and with the thread-id suffix by default, so
// the two marks always pair up on the thread that made them (a guard must
// therefore be destroyed on the thread that created it). The guard holds the
// monitor for its own lifetime, as a client of the monitor must. Where no
// thread can be had for the monitor's worker, GetInstance() throws (built
// with exceptions) or gives no monitor (built without), and the guard then
// marks nothing.
//
// Header-only: it uses nothing but the monitor's exported interface. It
// compiles with and without exceptions.
//
// For short stages that are many (per buffer, per tile, on many threads),
// prefer cdr::FastStage (FastStage.h): the same watching without the
// monitor's lock, its maps or a copy of the name on a pair that breaches
// nothing. ScopedStage remains the guard for a name made at run time and for
// code that keeps to SetWatchDogPoint's stages.

#ifndef WATCHDOGCDR_SCOPEDSTAGE_H
#define WATCHDOGCDR_SCOPEDSTAGE_H

#include <WatchDogCdr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace cdr {

class ScopedStage {
  public:
    // Begins `name` with a level-2 threshold (time-out) of `timeoutInMs`.
    // Throws only when the monitor cannot be created or memory runs out
    // (built with exceptions).
    ScopedStage(std::string name, int32_t timeoutInMs, bool appendTid = true)
        : mMonitor(WatchDogCdr::GetInstance()), mName(std::move(name)), mAppendTid(appendTid) {
        if (mMonitor)
            mMonitor->SetWatchDogPoint(mName, WATCHDOG_BEGIN, timeoutInMs, mAppendTid);
    }

    // Ends the stage, also while an exception unwinds the stack. A destructor
    // must not throw: an end mark lost to an allocation failure leaves the
    // stage open, and the monitor's scan then reports it at its time-out.
    // Built without exceptions, an allocation failure ends the process
    // before it could reach here.
    ~ScopedStage() {
        if (!mMonitor)
            return;
#if defined(__cpp_exceptions)
        try {
            mMonitor->SetWatchDogPoint(mName, WATCHDOG_END, 0, mAppendTid);
        } catch (...) {
        }
#else
        mMonitor->SetWatchDogPoint(mName, WATCHDOG_END, 0, mAppendTid);
#endif
    }

    ScopedStage(const ScopedStage&) = delete;
    ScopedStage& operator=(const ScopedStage&) = delete;

  private:
    std::shared_ptr<WatchDogCdr> mMonitor;
    std::string mName;
    bool mAppendTid;
};

}  // namespace cdr

#define WATCHDOGCDR_SCOPED_STAGE_CONCAT_(a, b) a##b
#define WATCHDOGCDR_SCOPED_STAGE_NAME_(line) \
    WATCHDOGCDR_SCOPED_STAGE_CONCAT_(watchdogcdrStage_, line)

// Declares a guard with a name of its own, so that a scope can hold several.
// The arguments are those of the cdr::ScopedStage constructor.
#define WATCHDOGCDR_SCOPED_STAGE(...) \
    ::cdr::ScopedStage WATCHDOGCDR_SCOPED_STAGE_NAME_(__COUNTER__)(__VA_ARGS__)

#endif  // WATCHDOGCDR_SCOPEDSTAGE_H
