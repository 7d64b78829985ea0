// The signature of a stage's trouble, what many logs are grouped by: the
// stage's base name, the kind of trouble, and the telling frame of the stack
// that shows it (function without offset, module's base name, build id).
// LogSignatures gathers those of one log as its decoder goes; a
// SignatureTable adds up those of many, in any order and on any machine,
// since nothing of one log depends on another.

#ifndef WATCHDOGCDR_TOOLS_SIGNATURE_H
#define WATCHDOGCDR_TOOLS_SIGNATURE_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Event.h"
#include "Timeline.h"

namespace wdctool {

// From the worst: dropped by the scan, breached level 2 or level 1 at its
// end mark (level 1 as a jank report or as a backtrace request), or within
// its thresholds but slow enough to be sampled.
enum class Trouble { kTimedOut, kLevel2AtEnd, kJank, kLevel1AtEnd, kSlowSampled };
// "timed_out", "lv2_at_end", "jank", "lv1_at_end", "slow_sampled".
const char* TroubleToken(Trouble trouble);
// "timed out", "level 2 at end mark", ...
const char* TroubleText(Trouble trouble);

struct Signature {
    std::string stage;  // without its thread-id suffix
    Trouble trouble = Trouble::kTimedOut;
    std::string function;  // empty when no stack showed the stage
    std::string module;
    std::string buildId;

    bool operator<(const Signature& other) const {
        return std::tie(stage, trouble, function, module, buildId) <
               std::tie(other.stage, other.trouble, other.function, other.module, other.buildId);
    }
};

// Where to look at one occurrence: the log (by its place on the command line,
// so that every run picks the same one) and the line.
struct Example {
    size_t logIndex = 0;
    std::string log;
    size_t line = 0;
};

struct SignatureTally {
    size_t count = 0;
    size_t logs = 0;
    size_t processes = 0;
    int64_t firstUs = 0;  // the stage's begin, in the log's own clock (CapturedRecord::timeUs)
    int64_t lastUs = 0;
    Example example;
};

using SignatureCounts = std::map<Signature, SignatureTally>;

class LogSignatures {
  public:
    LogSignatures(size_t logIndex, std::string log) : mLogIndex(logIndex), mLog(std::move(log)) {}

    // Every event the log's decoder makes, with the number of the line that
    // made it; stacks and samples with their telling frame marked.
    void OnEvent(const Event& event, size_t line);
    // Every stage as the decoder lets it go; `firstUs` is the log's first
    // time stamp, which the stage's times count from.
    void OnStage(const StageRecord& record, int64_t firstUs);
    // The log's signatures, each counted in one log.
    SignatureCounts Take();

  private:
    struct Shown {  // the telling frame of one stack or sample
        Clock::time_point time;
        size_t line = 0;
        std::optional<StackFrame> frame;
    };
    using StageKey = std::pair<pid_t, std::string>;

    std::optional<Shown> StackOf(const StageRecord& record);
    std::optional<Shown> SampleOf(const StageRecord& record);

    size_t mLogIndex;
    std::string mLog;
    std::map<std::pair<std::string, int>, Shown> mStacks;  // by stage and timer id
    std::map<StageKey, std::deque<Shown>> mSamples;
    std::map<StageKey, size_t> mTroubleLines;  // the last line that told of trouble
    SignatureCounts mCounts;
    std::map<Signature, std::set<pid_t>> mProcesses;
};

class SignatureTable {
  public:
    void Add(const SignatureCounts& log);
    // The most frequent first; ties by the stage's name, then the rest.
    std::vector<std::pair<Signature, SignatureTally>> Rows() const;

  private:
    SignatureCounts mCounts;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SIGNATURE_H
