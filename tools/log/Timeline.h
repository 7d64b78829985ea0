// Follows every stage of one process through the library's and the
// service's log lines: when and where it began, how it closed, what it cost,
// and which diagnostic it led to (jank line, backtrace timer, its expiry and
// dump, samples while it stays open, its late end).

#ifndef WATCHDOGCDR_TOOLS_TIMELINE_H
#define WATCHDOGCDR_TOOLS_TIMELINE_H

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Event.h"
#include "LogLine.h"
#include "Scenario.h"

namespace wdctool {

enum class StageState { kOpen, kEnded, kTimedOut, kDropped };

// How far the diagnostic of a breached stage got.
enum class Report { kNone, kJank, kRequested, kAlreadyArmed, kArmed, kFired, kDumped };

struct StageRecord {
    std::string stage;  // the full name, suffix included
    std::string thread;
    pid_t pid = 0;
    pid_t tid = 0;
    Clock::time_point begun;
    Clock::time_point closed;  // when state left kOpen
    // A stage the scan dropped still runs until its own end mark comes.
    std::optional<Clock::time_point> realEnd;
    std::optional<int32_t> realCostMs;  // from the library's "ended after" line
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
    int flowId = 0;
    // No begin mark in the log: the record was made from the lines a capture
    // at the default priority keeps (breaches, samples, late-stage lines,
    // timers, dumps), so its begin is reckoned back from a cost or an age.
    bool fromDefaultLines = false;
    int32_t seenOpenMs = 0;  // the longest a sample or a "still open" line saw it open
    Clock::time_point lastSeen;
    bool breachAnnounced = false;  // the monitor's breach line for it was read
    bool dumpIncomplete = false;   // its dump was cut off before its end line
    std::string notes;             // its thread's notes, from its breach line
};

struct DumpRecord {
    int timerId = 0;
    pid_t pid = 0;
    std::string process;  // the dumped program
    std::string timer;    // the timer's name
    pid_t focusTid = 0;   // the thread of the stage the dump is for
    bool finished = false;
    std::map<pid_t, std::string> names;
    std::map<pid_t, std::vector<StackFrame>> frames;
    std::map<pid_t, std::string> notes;    // of the threads that had any
    std::map<pid_t, std::string> skipped;  // tid to the reason its stack is missing
};

// Does `record` count as `outcome` (see Outcome)?
bool HasOutcome(const StageRecord& record, Outcome outcome);
// Whether its end may still come: open, or dropped by the scan and not ended.
bool StillRunning(const StageRecord& record);
// Whether its flag asks the service for a dump.
bool WaitsForDump(const StageRecord& record);
// Is `record` a run of the stage `stage` as a scenario names it (with or
// without the thread-id suffix)?
bool IsRunOf(const std::string& recordStage, const std::string& stage);
// The stage's name without its thread-id suffix.
std::string BaseStageName(const std::string& stage);
// The stage a backtrace timer's name is for, and its thread ("wdc-<code>-<name>-tid<tid>");
// false when the name is not a backtrace timer's.
bool StageOfTimer(const std::string& timer, std::string& stage, pid_t& tid);

class Timeline {
  public:
    // With `focusStacks`, each dump ends in a kStack event of its focus
    // thread: a captured log has no other way to know which thread was stuck.
    explicit Timeline(bool focusStacks = false) : mFocusStacks(focusStacks) {}

    // The user-facing events that this line makes, in order.
    std::vector<Event> Apply(const CapturedLine& line, const Event& event);
    // The end of the log: a dump or sample cut off is shown as far as it goes.
    std::vector<Event> Finish(Clock::time_point end);

    const std::vector<StageRecord>& Stages() const { return mStages; }
    // The newest dump, the one the lines of a dump belong to; nullptr before any.
    const DumpRecord* LastDump() const { return mDump ? &*mDump : nullptr; }
    // Hands over the stages older than the newest `keep`, which later lines
    // may still find: bounded memory for a log of any length.
    std::vector<StageRecord> TakeOldStages(size_t keep);
    // True when no backtrace request is still on its way to its expiry and dump.
    bool BacktracesSettled() const;
    // The thread names the dumps gave, for records begun before they were known.
    std::string ThreadName(pid_t tid) const;
    // Nothing awaited: no stage that may still end, no dump or sample under way.
    bool Idle() const;

  private:
    struct PendingSample {
        Clock::time_point time;
        std::string thread;
        Event sample;
    };

    Event EventFor(EventKind kind, const CapturedLine& line, const StageRecord& record);
    // The label of the thread that wrote `line`, and of any thread by its id:
    // the library's own threads by their role, others by the name their
    // lines or a dump gave them, else by their id.
    std::string ThreadLabel(const CapturedLine& line) const;
    std::string ThreadLabelOf(pid_t tid) const;
    StageRecord* OpenStage(const std::string& stage);
    StageRecord* Breached(const std::string& stage);
    StageRecord* Dropped(const std::string& stage, EventKind by);
    StageRecord* WithTimer(const std::string& timer, Report report);
    StageRecord* WithTimerId(int timerId);
    // The run of `stage` that a line of the default priority names, seen open
    // `openMs` (or ended after it): the latest run still under way, else a
    // record made for it.
    StageRecord& RunNamedBy(const CapturedLine& line, const std::string& stage, int32_t openMs,
                            pid_t tid);
    StageRecord& RecordOfTimer(const CapturedLine& line, const std::string& timer);
    void Close(StageRecord& record, StageState state, Clock::time_point time);

    std::vector<Event> OnMark(const CapturedLine& line, const Event& event);
    std::vector<Event> OnBegun(const CapturedLine& line, const Event& event);
    std::vector<Event> OnEvaluated(const CapturedLine& line, const Event& event);
    std::vector<Event> OnTimedOut(const CapturedLine& line, const Event& event);
    std::vector<Event> OnEndMissed(const CapturedLine& line, const Event& event);
    std::vector<Event> OnJank(const CapturedLine& line, const Event& event);
    std::vector<Event> OnBacktraceRequested(const CapturedLine& line, const Event& event);
    std::vector<Event> OnTimerEvent(const CapturedLine& line, const Event& event);
    std::vector<Event> OnLateStage(const CapturedLine& line, const Event& event);
    std::vector<Event> OnBreach(const CapturedLine& line, const Event& event);
    std::vector<Event> OnDumpEvent(const CapturedLine& line, const Event& event);
    std::vector<Event> OnDumpEnd(const CapturedLine& line, const Event& event);
    std::vector<Event> OnSampleEvent(const CapturedLine& line, const Event& event);
    std::vector<Event> CutDump(Clock::time_point time);
    Event FocusStack(const DumpRecord& dump, Clock::time_point time);
    Event SampleOf(const CapturedLine& line, pid_t tid, const std::string& label);
    Event SampleDone(PendingSample pending, bool complete);

    bool mFocusStacks;
    std::vector<StageRecord> mStages;
    std::map<std::string, size_t> mOpen;            // full name to its open record
    std::map<pid_t, int32_t> mPendingTimeout;       // time-out of each thread's last begin mark
    std::map<pid_t, std::string> mThreadLabels;     // the library's own threads
    std::map<pid_t, std::string> mThreadNames;      // as the dumps name them
    std::map<pid_t, std::string> mLineThreadNames;  // as a live run's lines name them
    std::optional<DumpRecord> mDump;          // only the newest is kept: a long log stays bounded
    std::map<pid_t, PendingSample> mSamples;  // by the sampled thread
    int mNextFlowId = 1;
    // A begin mark was read: the debug lines are on, and every run has a
    // record from its begin.
    bool mSawBeginMarks = false;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TIMELINE_H
