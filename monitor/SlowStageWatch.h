// What the monitor does about a slow stage besides reporting its breach:
// samples of the stage's thread while the stage is still slow, and the
// follow-up of a stage the scan dropped until its end mark comes.
//
//   - The scan that first finds a stage open for half its time-out or more
//     samples the stage's thread once; the scan that drops it samples it
//     again.
//   - A dropped stage stays followed (the newest kFollowedStages of them)
//     with its thread and begin stamp. At 2, 4 and 8 times its time-out the
//     scan writes a "still open" line at warning priority and samples its
//     thread again; its end mark, coming late, writes an "ended after" line
//     at warning priority. A new begin mark of the name ends the follow-up
//     without a line: the name then stands for the new stage.
//
// A sample is a capture of that one thread by the watchdog service, on the
// service's thread (brindle_sample_thread()). The scan only notes it; the
// worker hands the notes over once it has released m_mutex, so the scan
// never waits on the service.
//
// Its lines are decided with m_mutex held and written once it is released
// (monitor/DeferredOutput.h).
//
// The property "vendor.camera.WatchDogCdr.SampleEnable" (default true), read
// when the monitor is made, turns all of it off: no sample, no line.
//
// Not thread-safe on its own: the monitor calls it with m_mutex held, except
// Send().

#ifndef WATCHDOGCDR_MONITOR_SLOWSTAGEWATCH_H
#define WATCHDOGCDR_MONITOR_SLOWSTAGEWATCH_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitor/StageCost.h"

namespace cdr {

class DeferredOutput;

// A sample of a slow stage's thread, to be asked of the watchdog service.
struct SlowStageSample {
    int32_t tid;  // 0 when the stage's thread is not known
    std::string stage;
    int32_t openMs;
    int32_t timeoutMs;
};

class SlowStageWatch {
  public:
    static constexpr size_t kFollowedStages = 64;

    using Sample = SlowStageSample;

    SlowStageWatch();

    // The start of a scan at `nowNs`: the followed stages' checkpoints, whose
    // lines go to `out`.
    void BeginScan(int64_t nowNs, DeferredOutput& out);
    // True in the one scan that first sees the stage open for half its
    // time-out or more (and not dropped).
    bool ReachesHalfway(int64_t beginNs, int32_t timeoutInMs) const {
        const int64_t halfway = beginNs + int64_t{timeoutInMs} * kNsPerMs / 2;
        return mEnabled && halfway > mPreviousScanNs && halfway <= mScanNs;
    }
    void QueueSample(int32_t tid, const std::string& name, int32_t openMs, int32_t timeoutInMs);
    void Dropped(int32_t tid, const std::string& name, int64_t beginNs, int32_t costMs,
                 int32_t timeoutInMs);

    // A begin mark of `name`.
    void Begun(const std::string& name) {
        if (!mFollowed.empty())
            mFollowed.erase(name);
    }
    // An end mark of `name` that found no open stage; its line goes to `out`.
    void EndedLate(const std::string& name, int64_t nowNs, DeferredOutput& out);

    // Whether a followed stage still has a checkpoint ahead, which the worker
    // must wake for although no stage is open.
    bool AwaitsCheckpoint() const;

    std::vector<Sample> TakeSamples();
    // Asks the watchdog service for the samples; returns at once.
    static void Send(const std::vector<Sample>& samples);

  private:
    struct Followed {
        int32_t tid;
        int64_t beginNs;
        int32_t timeoutInMs;
        uint64_t order;            // of being dropped; the smallest goes first
        size_t checkpointsPassed;  // of kCheckpoints
    };

    void Follow(const std::string& name, Followed followed);

    const bool mEnabled;
    int64_t mPreviousScanNs = 0;
    int64_t mScanNs = 0;
    std::map<std::string, Followed> mFollowed;
    uint64_t mNextOrder = 0;
    std::vector<Sample> mSamples;  // for the worker to send
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_SLOWSTAGEWATCH_H
