// Follows every stage of a run through the library's and the service's log
// lines: when and where it began, how it closed, what it cost, and which
// diagnostic it led to (jank line, backtrace timer, its expiry and dump).

#ifndef WATCHDOGCDR_TOOLS_TIMELINE_H
#define WATCHDOGCDR_TOOLS_TIMELINE_H

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LogEvent.h"
#include "LogTap.h"
#include "RunEvent.h"
#include "Scenario.h"

namespace wdctool {

enum class StageState { kOpen, kEnded, kTimedOut, kDropped };

// How far the diagnostic of a breached stage got.
enum class Report { kNone, kJank, kRequested, kAlreadyArmed, kArmed, kFired, kDumped };

struct StageRecord {
    std::string stage;  // the full name, suffix included
    std::string thread;
    pid_t tid = 0;
    Clock::time_point begun;
    Clock::time_point closed;  // when state left kOpen
    StageState state = StageState::kOpen;
    int32_t timeoutMs = 0;
    std::optional<int32_t> costMs;  // from the end mark's evaluation or the scan
    std::optional<int32_t> lv1Ms;   // known once an end mark evaluated the stage
    std::optional<int32_t> lv2Ms;
    int breachLevel = 0;  // 0: none
    int32_t breachThresholdMs = 0;
    Report report = Report::kNone;
    std::string timer;
    int timerId = 0;
    int flag = 0;
};

struct DumpRecord {
    int timerId = 0;
    bool finished = false;
    std::map<pid_t, std::vector<StackFrame>> frames;
    std::map<pid_t, std::string> skipped;  // tid to the reason its stack is missing
};

// Does `record` count as `outcome` (see Outcome)?
bool HasOutcome(const StageRecord& record, Outcome outcome);
// Is `record` a run of the stage `stage` as a scenario names it (with or
// without the thread-id suffix)?
bool IsRunOf(const StageRecord& record, const std::string& stage);

class Timeline {
  public:
    // The user-facing events that this line makes, in order.
    std::vector<RunEvent> Apply(const CapturedLine& line, const LogEvent& event);

    const std::vector<StageRecord>& Stages() const { return mStages; }
    const std::vector<DumpRecord>& Dumps() const { return mDumps; }
    // True when no backtrace request is still on its way to its expiry and dump.
    bool BacktracesSettled() const;

  private:
    RunEvent EventFor(RunEventType type, const CapturedLine& line, const StageRecord& record);
    std::string ThreadLabel(const CapturedLine& line) const;
    StageRecord* OpenStage(const std::string& stage);
    StageRecord* Breached(const std::string& stage);
    StageRecord* WithTimer(const std::string& timer, Report report);
    StageRecord* WithTimerId(int timerId);
    void Close(StageRecord& record, StageState state, Clock::time_point time);

    std::vector<RunEvent> OnMark(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnBegun(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnEvaluated(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnTimedOut(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnJank(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnBacktraceRequested(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnTimerEvent(const CapturedLine& line, const LogEvent& event);
    std::vector<RunEvent> OnDumpEvent(const CapturedLine& line, const LogEvent& event);

    std::vector<StageRecord> mStages;
    std::map<std::string, size_t> mOpen;         // full name to its open record
    std::map<pid_t, int32_t> mPendingTimeout;    // time-out of each thread's last begin mark
    std::map<pid_t, std::string> mThreadLabels;  // the library's own threads
    std::vector<DumpRecord> mDumps;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TIMELINE_H
