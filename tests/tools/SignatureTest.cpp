// Signatures of stages' trouble: which kind a stage's record makes, which
// stack shows it (its dump's, else a sample of that very run), and how the
// tallies of many logs add up, in whatever order the logs come.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Signature.h"

namespace wdctool {
namespace {

using std::chrono::milliseconds;

Clock::time_point At(int ms) {
    return Clock::time_point(milliseconds(ms));
}

StageRecord StageRun(const std::string& stage, int begunMs, int closedMs) {
    StageRecord record;
    record.stage = stage;
    record.pid = 4100;
    record.begun = At(begunMs);
    record.closed = At(closedMs);
    record.state = StageState::kEnded;
    return record;
}

// A stack or sample of `stage` whose telling frame is in `function`, under a
// frame of the C library.
Event Shown(EventKind kind, const std::string& stage, int ms, const std::string& function) {
    Event event;
    event.kind = kind;
    event.pid = 4100;
    event.stage = stage;
    event.time = At(ms);
    StackFrame libc;
    libc.module = "/apex/com.android.runtime/lib64/bionic/libc.so";
    libc.function = "syscall";
    StackFrame own;
    own.module = "/vendor/lib64/libheron.so";
    own.buildId = "0a1b";
    own.function = function;
    own.marked = !function.empty();
    event.frames = {libc, own};
    return event;
}

TEST(SignatureTest, EachRecordMakesTheTroubleItRanInto) {
    const struct {
        const char* name;
        StageState state;
        int breachLevel;
        Report report;
        bool sampled;
        const char* token;  // nullptr: no signature
    } cases[] = {
        {"dropped by the scan", StageState::kTimedOut, 2, Report::kDumped, false, "timed_out"},
        {"level 2 at its end mark", StageState::kEnded, 2, Report::kFired, false, "lv2_at_end"},
        {"level 1 as a jank report", StageState::kEnded, 1, Report::kJank, false, "jank"},
        {"level 1 as a backtrace", StageState::kEnded, 1, Report::kDumped, true, "lv1_at_end"},
        {"within its thresholds, sampled", StageState::kEnded, 0, Report::kNone, true,
         "slow_sampled"},
        {"within its thresholds", StageState::kEnded, 0, Report::kNone, false, nullptr},
        {"dropped by the family end mark", StageState::kDropped, 0, Report::kNone, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogSignatures signatures(0, "a.log");
        if (c.sampled)
            signatures.OnEvent(Shown(EventKind::kSample, "GolemTask-4101", 50, "golem::Run()"), 9);
        StageRecord record = StageRun("GolemTask-4101", 0, 100);
        record.state = c.state;
        record.breachLevel = c.breachLevel;
        record.report = c.report;
        signatures.OnStage(record, 0);
        const SignatureCounts counts = signatures.Take();
        if (c.token == nullptr) {
            EXPECT_TRUE(counts.empty());
            continue;
        }
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_STREQ(TroubleToken(counts.begin()->first.trouble), c.token);
        EXPECT_EQ(counts.begin()->first.stage, "GolemTask");
        EXPECT_EQ(counts.begin()->first.function, c.sampled ? "golem::Run()" : "");
    }
}

// Two runs of one stage on one thread: each gets the sample taken while it
// ran, not its neighbour's; one between them belongs to neither.
TEST(SignatureTest, ASampleShowsOnlyTheRunItWasTakenIn) {
    LogSignatures signatures(0, "a.log");
    signatures.OnEvent(Shown(EventKind::kSample, "GolemTask-4101", 50, "first()"), 10);
    signatures.OnEvent(Shown(EventKind::kSample, "GolemTask-4101", 150, "between()"), 20);
    signatures.OnEvent(Shown(EventKind::kSample, "GolemTask-4101", 250, "second()"), 30);
    signatures.OnStage(StageRun("GolemTask-4101", 0, 100), 0);
    signatures.OnStage(StageRun("GolemTask-4101", 200, 300), 0);
    const SignatureCounts counts = signatures.Take();
    ASSERT_EQ(counts.size(), 2u);
    for (const auto& [signature, tally] : counts) {
        EXPECT_NE(signature.function, "between()");
        EXPECT_EQ(tally.count, 1u);
        EXPECT_EQ(tally.example.line, signature.function == "first()" ? 10u : 30u);
    }
}

TEST(SignatureTest, TheDumpOfTheStagesTimerShowsItBeforeAnySample) {
    LogSignatures signatures(0, "a.log");
    StageRecord record = StageRun("Plugin:Heron-4101", 0, 1400);
    record.state = StageState::kTimedOut;
    record.timerId = 3;
    signatures.OnEvent(Shown(EventKind::kSample, record.stage, 900, "sampled()"), 5);
    Event other = Shown(EventKind::kStack, record.stage, 2400, "another_timer()");
    other.timerId = 2;
    signatures.OnEvent(other, 15);
    Event stack = Shown(EventKind::kStack, record.stage, 2500, "heron::Decoder::WaitForSlice()");
    stack.timerId = 3;
    signatures.OnEvent(stack, 25);
    signatures.OnStage(record, 0);
    const SignatureCounts counts = signatures.Take();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.begin()->first.function, "heron::Decoder::WaitForSlice()");
    EXPECT_EQ(counts.begin()->first.module, "libheron.so");
    EXPECT_EQ(counts.begin()->first.buildId, "0a1b");
    EXPECT_EQ(counts.begin()->second.example.line, 25u);

    // A dump whose stack tells nothing (every frame the C library's) leaves
    // the word to the sample.
    LogSignatures untold(0, "a.log");
    untold.OnEvent(Shown(EventKind::kSample, record.stage, 900, "sampled()"), 5);
    Event empty = Shown(EventKind::kStack, record.stage, 2500, "");
    empty.timerId = 3;
    untold.OnEvent(empty, 25);
    untold.OnStage(record, 0);
    EXPECT_EQ(untold.Take().begin()->first.function, "sampled()");
}

TEST(SignatureTest, TalliesOfManyLogsAddUpInAnyOrder) {
    const auto logOf = [](size_t index, int pid, int begunMs, int64_t firstUs) {
        LogSignatures signatures(index, "log" + std::to_string(index));
        for (int run = 0; run < 2; ++run) {
            StageRecord record = StageRun("BannerSerialize", begunMs + run * 1000, begunMs + 250);
            record.pid = pid;
            record.breachLevel = 1;
            record.report = Report::kJank;
            signatures.OnStage(record, firstUs);
        }
        return signatures.Take();
    };
    const SignatureCounts late = logOf(1, 4100, 0, 5000000), early = logOf(0, 4100, 500, 0);
    SignatureTable forwards, backwards;
    forwards.Add(early);
    forwards.Add(late);
    backwards.Add(late);
    backwards.Add(early);
    for (const SignatureTable* table : {&forwards, &backwards}) {
        const auto rows = table->Rows();
        ASSERT_EQ(rows.size(), 1u);
        const SignatureTally& tally = rows[0].second;
        EXPECT_EQ(tally.count, 4u);
        EXPECT_EQ(tally.logs, 2u);
        EXPECT_EQ(tally.processes, 2u);  // the same pid in two logs: two processes
        EXPECT_EQ(tally.firstUs, 500000);
        EXPECT_EQ(tally.lastUs, 6000000);
        EXPECT_EQ(tally.example.log, "log0");
    }
}

TEST(SignatureTest, RowsComeMostFrequentFirst) {
    LogSignatures signatures(0, "a.log");
    const char* stages[] = {"Rare-1", "Often-2", "Often-2", "Often-2", "Middle-3", "Middle-3"};
    for (size_t i = 0; i < std::size(stages); ++i) {
        StageRecord record =
            StageRun(stages[i], static_cast<int>(i) * 10, static_cast<int>(i) * 10 + 5);
        record.state = StageState::kTimedOut;
        signatures.OnStage(record, 0);
    }
    SignatureTable table;
    table.Add(signatures.Take());
    const auto rows = table.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first.stage, "Often");
    EXPECT_EQ(rows[1].first.stage, "Middle");
    EXPECT_EQ(rows[2].first.stage, "Rare");
}

}  // namespace
}  // namespace wdctool
