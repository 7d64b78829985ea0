#include "CapturedLogDecoder.h"

#include <algorithm>

#include "LogDecoder.h"
#include "contract/LogContract.h"

namespace wdctool {
namespace {

// A timeline keeps this many of its newest stages, where later lines may
// still find them; older ones are counted and, when notable, listed.
constexpr size_t kStagesKept = 4096;
// A log of up to this many stages lists them all; a longer one only those
// that went wrong, and at most kListedAtMost of them.
constexpr size_t kAllListedUpTo = 200;
constexpr size_t kListedAtMost = 2000;
// Enough names to tell a user what a filter could have matched.
constexpr size_t kHeldNamesAtMost = 1000;
// A process whose lines stopped this many lines ago releases its timeline
// (its stages go to the table and the statistics), sooner when nothing of it
// is awaited: a log of thousands of short-lived processes stays bounded.
constexpr size_t kIdleProcessLines = size_t{1} << 16;
constexpr size_t kGoneProcessLines = size_t{1} << 20;

bool Notable(const StageRecord& record) {
    return record.breachLevel > 0 || record.state != StageState::kEnded;
}

}  // namespace

CapturedLogDecoder::CapturedLogDecoder(DecodeFilter filter, Sink sink)
    : mFilter(std::move(filter)), mSink(std::move(sink)) {}

void CapturedLogDecoder::Feed(std::string_view text) {
    ++mLines;
    if (!mFormat.MayConcernTheLibrary(text))
        return;
    CapturedRecord record;
    if (!mFormat.Parse(text, record)) {
        // A line of the library's that no format explains: a message cut in
        // two by a newline, or a format this reader does not know.
        if (text.find(logcontract::kLinePrefix) != std::string_view::npos)
            NoteNotUnderstood();
        return;
    }
    if (mFilter.pid && record.pid != *mFilter.pid) {
        if (!mMatched && mProcesses.count(record.pid) == 0 &&
            mProcesses.size() < kHeldNamesAtMost && DecodeLine(record.tag, record.message).event)
            mProcesses.insert(record.pid);
        return;
    }
    const LineDecoding decoding = DecodeLine(record.tag, record.message);
    if (decoding.malformed)
        NoteNotUnderstood();
    if (!decoding.event)
        return;
    NoteHeld(record.pid, *decoding.event);
    CapturedLine line;
    line.time = TimeOf(record);
    line.pid = record.pid;
    line.tid = record.tid;
    line.tag = std::string(record.tag);
    line.priority = record.priority;
    // Only the jank report shows its line; the others are not copied.
    if (decoding.event->kind == EventKind::kJank)
        line.text = std::string(record.message);
    Timeline& timeline = TimelineOf(record.pid);
    for (const Event& event : timeline.Apply(line, *decoding.event))
        Emit(event);
    mLastLineOf[record.pid] = mLines;
    // A take leaves at most twice kStagesKept (the newest and the awaited
    // ones), so the next comes kStagesKept stages later at the earliest.
    if (timeline.Stages().size() >= 3 * kStagesKept)
        RetireFrom(timeline, kStagesKept);
    if (mLines - mLastSweep >= kIdleProcessLines / 16)
        ReleaseGoneProcesses();
}

void CapturedLogDecoder::ReleaseGoneProcesses() {
    mLastSweep = mLines;
    for (auto timeline = mTimelines.begin(); timeline != mTimelines.end();) {
        const size_t silent = mLines - mLastLineOf[timeline->first];
        if (silent < kIdleProcessLines ||
            (silent < kGoneProcessLines && !timeline->second.Idle())) {
            ++timeline;
            continue;
        }
        for (const Event& event : timeline->second.Finish(mEnd))
            Emit(event);
        RetireFrom(timeline->second, 0);
        mLastLineOf.erase(timeline->first);
        timeline = mTimelines.erase(timeline);
    }
}

void CapturedLogDecoder::Finish() {
    for (auto& [pid, timeline] : mTimelines) {
        for (const Event& event : timeline.Finish(mEnd))
            Emit(event);
    }
    for (auto& [pid, timeline] : mTimelines)
        RetireFrom(timeline, 0);
    if (mListed.size() + mNotListed > kAllListedUpTo) {
        const auto plain = std::remove_if(mListed.begin(), mListed.end(),
                                          [](const StageRecord& r) { return !Notable(r); });
        mNotListed += static_cast<size_t>(mListed.end() - plain);
        mListed.erase(plain, mListed.end());
    }
}

std::vector<StageRecord> CapturedLogDecoder::Stages() const {
    std::vector<StageRecord> stages = mListed;
    std::stable_sort(stages.begin(), stages.end(),
                     [](const StageRecord& a, const StageRecord& b) { return a.begun < b.begun; });
    return stages;
}

Timeline& CapturedLogDecoder::TimelineOf(pid_t pid) {
    return mTimelines.try_emplace(pid, true).first->second;
}

void CapturedLogDecoder::Emit(const Event& event) {
    if ((event.kind == EventKind::kStack || event.kind == EventKind::kSample) && !event.complete)
        ++mIncomplete;
    if (!Wanted(event.stage))
        return;
    mMatched = true;
    mSink(event);
}

bool CapturedLogDecoder::Wanted(const std::string& stage) const {
    return mFilter.stage.empty() || IsRunOf(stage, mFilter.stage);
}

void CapturedLogDecoder::NoteNotUnderstood() {
    if (mNotUnderstood++ == 0)
        mFirstNotUnderstood = mLines;
}

// Needed only to answer a filter that matches nothing, and costly on every
// line of a long log: noted only until a filter matches.
void CapturedLogDecoder::NoteHeld(pid_t pid, const Event& event) {
    if (mMatched || (!mFilter.pid && mFilter.stage.empty()))
        return;
    if (mProcesses.size() < kHeldNamesAtMost)
        mProcesses.insert(pid);
    if (!event.stage.empty() && mStageNames.size() < kHeldNamesAtMost)
        mStageNames.insert(BaseStageName(event.stage));
}

// Brief lines have no time: they take the last time seen. Times more than
// some 31 years from the first line's (years apart, or one clock's seconds
// beside another's) are held at that distance, where the clock's nanoseconds
// can still count them and any difference of two.
Clock::time_point CapturedLogDecoder::TimeOf(const CapturedRecord& record) {
    constexpr int64_t kFarthestUs = 1000000000000000;
    if (record.timed) {
        if (!mStarted) {
            mZeroUs = record.timeUs;
            mStarted = true;
        }
        const int64_t sinceZeroUs = std::clamp(record.timeUs - mZeroUs, -kFarthestUs, kFarthestUs);
        const Clock::time_point time{std::chrono::microseconds(sinceZeroUs)};
        mEnd = std::max(mEnd, time);
        return time;
    }
    return mEnd;
}

void CapturedLogDecoder::RetireFrom(Timeline& timeline, size_t keep) {
    for (StageRecord& record : timeline.TakeOldStages(keep)) {
        if (!Wanted(record.stage))
            continue;
        // A thread is named by the first line that names it, a dump's
        // maybe long after the stage began.
        if (record.thread.empty() || record.thread == std::to_string(record.tid)) {
            const std::string name = timeline.ThreadName(record.tid);
            record.thread = name.empty() ? std::to_string(record.tid) : name;
        }
        mStatistics.Add(record, mEnd);
        if (mStageSink)
            mStageSink(record);
        const bool room =
            Notable(record) ? mListed.size() < kListedAtMost : mListed.size() < kAllListedUpTo;
        if (room)
            mListed.push_back(std::move(record));
        else
            ++mNotListed;
    }
}

}  // namespace wdctool
