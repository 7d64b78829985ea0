// The monitor's side of fast stages (FastStage.h): which monitor watches
// them, what the dispatch of their breaches needs, and the inspection that
// tests use in place of the monitor's maps.
//
// One monitor watches fast stages: the process-wide one, or the one a test
// sets. Its worker's scan reads every thread's records (WatchDogCdr::
// ScanFastStages, with m_mutex held); an end that breached or found its
// stage dropped goes to WatchDogCdr::EndBreachedFastStage on the client's
// thread. Other monitors leave fast stages alone.

#ifndef WATCHDOGCDR_MONITOR_FASTSTAGEWATCH_H
#define WATCHDOGCDR_MONITOR_FASTSTAGEWATCH_H

#include <WatchDogCdr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cdr {

struct FastStageInfo;

// The end of a fast stage that crossed a threshold or that the scan dropped.
struct FastStageEnd {
    const FastStageInfo* stage;
    int32_t tid;
    int64_t beginNs;
    int64_t endNs;
    bool dropped;
};

// The monitor that watches fast stages; not owning when a test set it.
std::shared_ptr<WatchDogCdr> FastStageMonitor();

// Called once a first stage is registered: from then on the monitor's
// worker keeps scanning while no stage is open, and it is woken now.
void WatchFastStages();
bool FastStagesWatched();

// The reported name of a fast stage: "<name>-<tid>".
std::string FastStageName(const FastStageInfo& stage, int32_t tid);

// The thread of a fast stage whose breach is queued under `name`, as the
// dispatch of the newest breach asks for it; 0 when none is known.
int32_t FastStageBreachThreadOf(const std::string& name);

// Test hooks, not exported. While `monitor` is set, fast stages go to it
// instead of the process-wide monitor; nullptr puts that one back.
void SetFastStageMonitorForTesting(WatchDogCdr* monitor);

struct OpenFastStageForTesting {
    std::string name;  // "<name>-<tid>"
    int32_t tid;
    int32_t timeoutMs;
    bool dropped;  // by the scan, not yet ended
};
std::vector<OpenFastStageForTesting> OpenFastStagesForTesting();
// Stages begun beyond the depth a thread may have watched.
uint64_t UnwatchedFastStagesForTesting();

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_FASTSTAGEWATCH_H
