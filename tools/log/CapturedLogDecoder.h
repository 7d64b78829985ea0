// Follows a captured log, line by line: tells its formats apart, keeps the
// library's lines (of the one process and stage asked for), decodes them and
// follows each process's stages with a timeline of its own, so that two
// processes' lines may interleave. Counts what it could not read.

#ifndef WATCHDOGCDR_TOOLS_CAPTUREDLOGDECODER_H
#define WATCHDOGCDR_TOOLS_CAPTUREDLOGDECODER_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CapturedLogFormat.h"
#include "Event.h"
#include "StageStatistics.h"
#include "Timeline.h"

namespace wdctool {

struct DecodeFilter {
    std::optional<pid_t> pid;  // --pid
    std::string stage;         // --stage: the stage as begun, with or without its suffix
};

class CapturedLogDecoder {
  public:
    using Sink = std::function<void(const Event&)>;
    using StageSink = std::function<void(const StageRecord&)>;

    CapturedLogDecoder(DecodeFilter filter, Sink sink);
    // Also hands every stage (of those asked for), listed or not, to
    // `sink` once no later line can change it.
    void FollowEveryStage(StageSink sink) { mStageSink = std::move(sink); }

    // One line of the log, without its newline.
    void Feed(std::string_view line);
    // The log has ended.
    void Finish();

    // The stages worth a row of their own: every one of a short log; of a
    // long one, those that breached, were dropped or stayed open.
    std::vector<StageRecord> Stages() const;
    const StageStatistics& Statistics() const { return mStatistics; }
    // Times count from the log's first timed line.
    Clock::time_point Start() const { return {}; }
    Clock::time_point End() const { return mEnd; }
    size_t LinesRead() const { return mLines; }
    size_t LinesNotUnderstood() const { return mNotUnderstood; }
    size_t FirstNotUnderstood() const { return mFirstNotUnderstood; }
    size_t IncompleteStacks() const { return mIncomplete; }
    size_t StagesNotListed() const { return mNotListed; }
    // The log's first time stamp, in the units of CapturedRecord::timeUs.
    int64_t FirstTimeUs() const { return mZeroUs; }
    // What the log holds, to tell a filter that matched nothing what would
    // have: the processes that wrote the library's lines, the stages (by base
    // name) of the processes the filter let through. Kept only while a
    // filter has matched nothing.
    const std::set<pid_t>& Processes() const { return mProcesses; }
    const std::set<std::string>& StageNames() const { return mStageNames; }
    bool Matched() const { return mMatched; }

  private:
    Timeline& TimelineOf(pid_t pid);
    void Emit(const Event& event);
    bool Wanted(const std::string& stage) const;
    void NoteNotUnderstood();
    void NoteHeld(pid_t pid, const Event& event);
    Clock::time_point TimeOf(const CapturedRecord& record);
    void RetireFrom(Timeline& timeline, size_t keep);
    void ReleaseGoneProcesses();

    DecodeFilter mFilter;
    Sink mSink;
    StageSink mStageSink;
    CapturedLogFormat mFormat;
    std::map<pid_t, Timeline> mTimelines;
    std::map<pid_t, size_t> mLastLineOf;  // each followed process's latest line
    size_t mLastSweep = 0;
    std::vector<StageRecord> mListed;
    StageStatistics mStatistics;
    bool mStarted = false;
    int64_t mZeroUs = 0;
    Clock::time_point mEnd;
    size_t mLines = 0;
    size_t mNotUnderstood = 0;
    size_t mFirstNotUnderstood = 0;
    size_t mIncomplete = 0;
    size_t mNotListed = 0;
    std::set<pid_t> mProcesses;
    std::set<std::string> mStageNames;
    bool mMatched = false;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_CAPTUREDLOGDECODER_H
