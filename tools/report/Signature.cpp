#include "Signature.h"

#include <algorithm>
#include <chrono>

#include "TextPieces.h"

namespace wdctool {
namespace {

// Samples kept per stage until its record comes: a stage sampled more often
// than this before it ends is shown by its latest ones.
constexpr size_t kSamplesKept = 16;

std::optional<Trouble> TroubleOf(const StageRecord& record, bool sampled) {
    if (record.state == StageState::kTimedOut)
        return Trouble::kTimedOut;
    if (record.state == StageState::kDropped)
        return std::nullopt;  // by the family's end mark: meant to be
    if (record.breachLevel >= 2)
        return Trouble::kLevel2AtEnd;
    if (record.report == Report::kJank)
        return Trouble::kJank;
    if (record.breachLevel == 1)
        return Trouble::kLevel1AtEnd;
    if (sampled)
        return Trouble::kSlowSampled;
    return std::nullopt;
}

bool TellsOfTrouble(EventKind kind) {
    switch (kind) {
        case EventKind::kExceeded:
        case EventKind::kTimedOut:
        case EventKind::kJank:
        case EventKind::kBacktraceRequested:
        case EventKind::kStillOpen:
        case EventKind::kEndedAfter:
            return true;
        default:
            return false;
    }
}

int64_t MicrosecondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Where a run of the stage may still be seen: to its end mark, or to its
// late end when the scan dropped it, or to the end of the log.
bool WithinRun(const StageRecord& record, Clock::time_point time) {
    if (time < record.begun)
        return false;
    if (record.realEnd)
        return time <= *record.realEnd;
    return record.state == StageState::kTimedOut || record.state == StageState::kOpen ||
           time <= record.closed;
}

}  // namespace

const char* TroubleToken(Trouble trouble) {
    switch (trouble) {
        case Trouble::kTimedOut:
            return "timed_out";
        case Trouble::kLevel2AtEnd:
            return "lv2_at_end";
        case Trouble::kJank:
            return "jank";
        case Trouble::kLevel1AtEnd:
            return "lv1_at_end";
        case Trouble::kSlowSampled:
            return "slow_sampled";
    }
    return "?";
}

const char* TroubleText(Trouble trouble) {
    switch (trouble) {
        case Trouble::kTimedOut:
            return "timed out";
        case Trouble::kLevel2AtEnd:
            return "level 2 at end mark";
        case Trouble::kJank:
            return "jank";
        case Trouble::kLevel1AtEnd:
            return "level 1 at end mark";
        case Trouble::kSlowSampled:
            return "slow, sampled";
    }
    return "?";
}

void LogSignatures::OnEvent(const Event& event, size_t line) {
    const bool stack = event.kind == EventKind::kStack;
    if (stack || event.kind == EventKind::kSample) {
        if (event.stage.empty())
            return;
        Shown shown{event.time, line, std::nullopt};
        const auto marked = std::find_if(event.frames.begin(), event.frames.end(),
                                         [](const StackFrame& frame) { return frame.marked; });
        if (marked != event.frames.end())
            shown.frame = *marked;
        if (stack) {
            if (event.timerId != 0)
                mStacks[{event.stage, event.timerId}] = std::move(shown);
            return;
        }
        std::deque<Shown>& samples = mSamples[{event.pid, event.stage}];
        samples.push_back(std::move(shown));
        if (samples.size() > kSamplesKept)
            samples.pop_front();
        return;
    }
    if (TellsOfTrouble(event.kind) && !event.stage.empty())
        mTroubleLines[{event.pid, event.stage}] = line;
}

// A dump's stack names its stage and timer; a stage's full name carries its
// thread id, which tells processes apart.
std::optional<LogSignatures::Shown> LogSignatures::StackOf(const StageRecord& record) {
    if (record.timerId == 0)
        return std::nullopt;
    const auto stack = mStacks.find({record.stage, record.timerId});
    if (stack == mStacks.end())
        return std::nullopt;
    Shown shown = std::move(stack->second);
    mStacks.erase(stack);
    return shown;
}

// The latest sample taken while the stage ran; those before it are its own
// or earlier runs', which have gone.
std::optional<LogSignatures::Shown> LogSignatures::SampleOf(const StageRecord& record) {
    const auto found = mSamples.find({record.pid, record.stage});
    if (found == mSamples.end())
        return std::nullopt;
    std::deque<Shown>& samples = found->second;
    std::optional<Shown> latest;
    while (!samples.empty() &&
           (samples.front().time < record.begun || WithinRun(record, samples.front().time))) {
        if (samples.front().time >= record.begun)
            latest = std::move(samples.front());
        samples.pop_front();
    }
    if (samples.empty())
        mSamples.erase(found);
    return latest;
}

void LogSignatures::OnStage(const StageRecord& record, int64_t firstUs) {
    std::optional<Shown> shown = StackOf(record);
    const std::optional<Shown> sample = SampleOf(record);
    if (!shown || !shown->frame)
        shown = sample ? sample : shown;
    const std::optional<Trouble> trouble = TroubleOf(record, sample.has_value());
    if (!trouble)
        return;
    Signature signature;
    signature.stage = BaseStageName(record.stage);
    signature.trouble = *trouble;
    if (shown && shown->frame) {
        signature.function = shown->frame->function;
        signature.module = std::string(BaseName(shown->frame->module));
        signature.buildId = shown->frame->buildId;
    }
    size_t line = shown ? shown->line : 0;
    if (line == 0) {
        const auto told = mTroubleLines.find({record.pid, record.stage});
        line = told != mTroubleLines.end() ? told->second : 0;
    }
    const int64_t atUs = firstUs + MicrosecondsOf(record.begun);
    SignatureTally& tally = mCounts[signature];
    if (tally.count == 0 || line < tally.example.line) {
        tally.example = {mLogIndex, mLog, line};
    }
    tally.firstUs = tally.count == 0 ? atUs : std::min(tally.firstUs, atUs);
    tally.lastUs = tally.count == 0 ? atUs : std::max(tally.lastUs, atUs);
    ++tally.count;
    tally.logs = 1;
    std::set<pid_t>& processes = mProcesses[signature];
    processes.insert(record.pid);
    tally.processes = processes.size();
}

SignatureCounts LogSignatures::Take() {
    mProcesses.clear();
    return std::move(mCounts);
}

void SignatureTable::Add(const SignatureCounts& log) {
    for (const auto& [signature, add] : log) {
        auto [entry, fresh] = mCounts.try_emplace(signature, add);
        if (fresh)
            continue;
        SignatureTally& tally = entry->second;
        tally.count += add.count;
        tally.logs += add.logs;
        tally.processes += add.processes;
        tally.firstUs = std::min(tally.firstUs, add.firstUs);
        tally.lastUs = std::max(tally.lastUs, add.lastUs);
        const auto place = [](const Example& e) { return std::make_pair(e.logIndex, e.line); };
        if (place(add.example) < place(tally.example))
            tally.example = add.example;
    }
}

std::vector<std::pair<Signature, SignatureTally>> SignatureTable::Rows() const {
    std::vector<std::pair<Signature, SignatureTally>> rows(mCounts.begin(), mCounts.end());
    // mCounts is in the order of the signatures already: a stable sort by
    // count keeps that order among equals.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    return rows;
}

}  // namespace wdctool
