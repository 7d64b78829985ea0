#include "monitor/SlowStageWatch.h"

#include <brindle.h>
#include <cutils/properties.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "contract/LogContract.h"
#include "monitor/DeferredOutput.h"
#include "monitor/StageCost.h"
#include "monitor/StageNotifier.h"

// Weak, so that the library also loads with a watchdog service that has no
// one-thread samples (a device's own, until it has them): the samples are
// then simply not asked for.
extern "C" int brindle_sample_thread(pid_t tid, const char* label) __attribute__((weak));

namespace cdr {
namespace {

const char kSampleEnableProperty[] = "vendor.camera.WatchDogCdr.SampleEnable";

// The multiples of its time-out at which a dropped stage is sampled again.
constexpr int64_t kCheckpoints[] = {2, 4, 8};
constexpr size_t kCheckpointCount = sizeof kCheckpoints / sizeof kCheckpoints[0];

std::string SampleLabel(const SlowStageWatch::Sample& sample) {
    const int size = std::snprintf(nullptr, 0, logcontract::kSampleLabel, sample.stage.c_str(),
                                   sample.openMs, sample.timeoutMs);
    std::string label(static_cast<size_t>(std::max(size, 0)), '\0');
    std::snprintf(label.data(), label.size() + 1, logcontract::kSampleLabel, sample.stage.c_str(),
                  sample.openMs, sample.timeoutMs);
    return label;
}

}  // namespace

SlowStageWatch::SlowStageWatch() : mEnabled(property_get_bool(kSampleEnableProperty, true)) {}

void SlowStageWatch::BeginScan(int64_t nowNs, DeferredOutput& out) {
    mPreviousScanNs = mScanNs;
    mScanNs = nowNs;
    for (auto& [name, followed] : mFollowed) {
        const int64_t openNs = nowNs - followed.beginNs;
        const int64_t timeoutNs = int64_t{followed.timeoutInMs} * kNsPerMs;
        size_t passed = followed.checkpointsPassed;
        // A scan late enough to pass several checkpoints writes one line.
        while (passed < kCheckpointCount && openNs >= kCheckpoints[passed] * timeoutNs)
            ++passed;
        if (passed == followed.checkpointsPassed)
            continue;
        followed.checkpointsPassed = passed;
        const int32_t openMs = ClampedMs(CostInMs(nowNs, followed.beginNs));
        out.Warning(logcontract::kStillOpenLine, name.c_str(), openMs, followed.tid);
        NotifyStage(
            {StageEvent::Kind::kStillOpen, name, followed.tid, openMs, 0, 0, followed.timeoutInMs});
        QueueSample(followed.tid, name, openMs, followed.timeoutInMs);
    }
}

void SlowStageWatch::Dropped(int32_t tid, const std::string& name, int64_t beginNs, int32_t costMs,
                             int32_t timeoutInMs) {
    if (!mEnabled)
        return;
    QueueSample(tid, name, costMs, timeoutInMs);
    Follow(name, Followed{tid, beginNs, timeoutInMs, mNextOrder++, 0});
}

void SlowStageWatch::EndedLate(const std::string& name, int64_t nowNs, DeferredOutput& out) {
    const auto found = mFollowed.find(name);
    if (found == mFollowed.end())
        return;
    const Followed& followed = found->second;
    const int64_t costMs = CostInMs(nowNs, followed.beginNs);
    out.Warning(logcontract::kEndedAfterLine, name.c_str(), ClampedMs(costMs),
                ClampedMs(costMs - followed.timeoutInMs));
    NotifyStage({StageEvent::Kind::kEndedLate, name, followed.tid, ClampedMs(costMs),
                 followed.timeoutInMs, 2, followed.timeoutInMs});
    mFollowed.erase(found);
}

bool SlowStageWatch::AwaitsCheckpoint() const {
    return std::any_of(mFollowed.begin(), mFollowed.end(), [](const auto& entry) {
        return entry.second.checkpointsPassed < kCheckpointCount;
    });
}

std::vector<SlowStageWatch::Sample> SlowStageWatch::TakeSamples() {
    return std::exchange(mSamples, {});
}

void SlowStageWatch::Send(const std::vector<Sample>& samples) {
    // A refused request (the service's queue is full) is the service's to
    // report; the stage is sampled again at its next occasion.
    if (brindle_sample_thread == nullptr)
        return;
    for (const Sample& sample : samples)
        brindle_sample_thread(sample.tid, SampleLabel(sample).c_str());
}

// Keeps the newest kFollowedStages: the one dropped longest ago makes room.
void SlowStageWatch::Follow(const std::string& name, Followed followed) {
    mFollowed.insert_or_assign(name, followed);
    if (mFollowed.size() <= kFollowedStages)
        return;
    const auto oldest = std::min_element(
        mFollowed.begin(), mFollowed.end(),
        [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    mFollowed.erase(oldest);
}

void SlowStageWatch::QueueSample(int32_t tid, const std::string& name, int32_t openMs,
                                 int32_t timeoutInMs) {
    mSamples.push_back(Sample{tid, name, openMs, timeoutInMs});
    NotifyStage({StageEvent::Kind::kSampled, name, tid, openMs, 0, 0, timeoutInMs});
}

}  // namespace cdr
