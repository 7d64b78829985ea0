// Every line the tool follows, written with the library's own formats around
// names built to confuse a reader, must decode back to exactly what was written.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "LogDecoder.h"
#include "PrintedText.h"
#include "contract/LogContract.h"

namespace wdctool {
namespace {

using namespace logcontract;

// Each name copies a piece of some followed line, so that a reader that stops
// at the first piece of its own fixed text, rather than the last, cuts it.
const std::vector<std::string> kHostileNames = {
    "GolemTask-812",
    "",
    "%s%n%d%%",
    "a] [pointtype:1] [timeoutInMs:2",
    "b() name(c), timeCost = 1 ms  thresholdLv1 = 2 ms, thresholdLv2 = 3 ms",
    "d) exceed lv1 threshold, timeCost = 4 ms > 5 ms",
    "e, encodeName:9, tid: 7, flag:15",
    "f:123",
    "g>#ARG2:<6>",
    "h exist already",
    "line\nbreak\rand\ttab",
    "\x01\x7f\xff\xfe bytes",
    "(.*)[\\d+]$^",
    "i on thread 1, jank report notes=j:k",
};

// One log line as the decoder receives it, with the event it must give. The tag is a bare pointer,
// so it has to point at a literal or constant that outlives the struct; the text is owned.
struct Followed {
    const char* tag;
    std::string text;
    Event expected;
};

// Sets just the kind and the stage and leaves the other fields at Event's defaults. Fields
// compares those too, so a decoder that fills in something the line does not carry fails.
Event Expected(EventKind kind, const std::string& stage) {
    Event event;
    event.kind = kind;
    event.stage = stage;
    return event;
}

// One line of every kind the tool follows, each naming `name`.
std::vector<Followed> FollowedLines(const std::string& name) {
    // The formats get the C string, which ends at the first NUL, while Expected gets the whole
    // std::string, so a name used here must hold no NUL byte.
    const char* n = name.c_str();
    std::vector<Followed> lines;
    const char* const monitorTag = "camerahalserver";

    Event mark = Expected(EventKind::kMark, name);
    mark.pointType = 1;
    mark.timeoutMs = -3000;
    lines.push_back(
        {monitorTag, Printed(kWatchPointLine, kWatchPointOperation, n, 1, -3000), mark});

    // The numbers in these three lines go into no expected field: the decoder must accept them,
    // negative as -77 or beyond 32 bits as 1234567890123, and report the kind and stage alone.
    lines.push_back({monitorTag, Printed(kStageAddedLine, n, int64_t{-77}),
                     Expected(EventKind::kStageBegun, name)});
    lines.push_back({monitorTag, Printed(kStageDeletedLine, n, int64_t{1234567890123}),
                     Expected(EventKind::kStageDeleted, name)});
    lines.push_back({monitorTag, Printed(kStageMissingLine, n, int64_t{5}),
                     Expected(EventKind::kEndMissed, name)});

    // Three different numbers, so that swapped fields show. With the name that holds "timeCost = 1
    // ms", a reader that stops at the first match would report a cost of 1 instead of 250.
    Event evaluated = Expected(EventKind::kEvaluated, name);
    evaluated.costMs = 250;
    evaluated.lv1Ms = 200;
    evaluated.lv2Ms = -1;
    lines.push_back(
        {monitorTag, Printed(kEvaluatedLine, kEndEvaluationOperation, n, 250, 200, -1), evaluated});

    const struct {
        const char* format;
        int level;
    } exceeded[] = {{kExceededLv1Line, 1}, {kExceededLv2Line, 2}};
    // Both formats take the same arguments and none of them is the level, so the decoder has to
    // tell 1 from 2 by the line's fixed text.
    for (const auto& e : exceeded) {
        Event event = Expected(EventKind::kExceeded, name);
        event.level = e.level;
        event.costMs = 9000;
        event.thresholdMs = 3000;
        lines.push_back(
            {monitorTag, Printed(e.format, kEndEvaluationOperation, n, 9000, 3000), event});
    }

    Event timedOut = Expected(EventKind::kTimedOut, name);
    timedOut.costMs = 3001;
    timedOut.thresholdMs = 3000;
    lines.push_back(
        {monitorTag, Printed(kTimedOutLine, kScanEvaluationOperation, n, 3001, 3000), timedOut});

    // The breach line, by either operation, whatever follows it.
    for (const bool atEndMark : {true, false}) {
        // Two operations, three endings and, for each pair, one bare line plus three with notes: 2
        // * 3 * (1 + 3) = 24 breach lines per name.
        for (const char* follows :
             {kBreachFollowedByJank, kBreachFollowedByBacktrace, kBreachFollowedByNone}) {
            Event breach = Expected(EventKind::kBreach, name);
            breach.costMs = 3001;
            breach.level = atEndMark ? 1 : 2;
            breach.thresholdMs = 200;
            breach.tid = 4711;
            // The flag is not among the printed arguments; the decoder must derive it from the
            // operation.
            breach.flag = atEndMark ? 1 : 0;
            breach.detail = follows;
            const char* operation = atEndMark ? kEndEvaluationOperation : kScanEvaluationOperation;
            lines.push_back(
                {monitorTag,
                 Printed(kBreachLine, operation, n, 3001, breach.level, 200, 4711, follows),
                 breach});
            // Each push copies the event, so setting notes here leaves the lines already listed
            // unchanged. Percent escapes must come back as written: "k%20x:v%2C%3A" is expected
            // still escaped.
            for (const char* notes : {"camera:0", "camera:0,request:42", "k%20x:v%2C%3A"}) {
                breach.notes = notes;
                lines.push_back({monitorTag,
                                 Printed(kBreachNotesLine, operation, n, 3001, breach.level, 200,
                                         4711, follows, notes),
                                 breach});
            }
        }
    }

    Event request = Expected(EventKind::kBacktraceRequested, name);
    request.encodeName = "default";
    request.tid = 4711;
    request.flag = 15;
    lines.push_back(
        {monitorTag, Printed(kBacktraceRequestLine, n, "default", "4711", 15), request});

    Event jank = Expected(EventKind::kJank, name);
    jank.costMs = 321;
    lines.push_back({"tarnlog", "jank 3 474 " + JankReport(name, 321), jank});

    // The stage stays empty although the line contains the name: it is part of the timer's name,
    // which must come back whole.
    Event armed = Expected(EventKind::kTimerAlreadyArmed, "");
    armed.timer = BacktraceTimerName("9", name, "8");
    lines.push_back({kWatchDogTag, Printed(kTimerAlreadyArmedLine, armed.timer.c_str()), armed});
    return lines;
}

// Ties references to the fields, so the tuple must not outlive the event. A field left out of this
// list is not compared, so one added to Event needs adding here as well.
auto Fields(const Event& e) {
    return std::tie(e.kind, e.stage, e.timer, e.encodeName, e.detail, e.costMs, e.thresholdMs,
                    e.lv1Ms, e.lv2Ms, e.timeoutMs, e.level, e.pointType, e.timerId, e.timeoutS,
                    e.flag, e.tid, e.threads, e.unwound, e.elapsedMs, e.notes);
}

TEST(LogDecoderTest, EveryFollowedLineDecodesBackWhateverTheName) {
    for (const std::string& name : kHostileNames) {
        for (const Followed& line : FollowedLines(name)) {
            SCOPED_TRACE(line.text);
            const std::optional<Event> decoded = DecodeLogLine(line.tag, line.text);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_TRUE(Fields(*decoded) == Fields(line.expected)) << "stage: " << decoded->stage;
        }
    }
}

TEST(LogDecoderTest, LinesWithoutANameDecode) {
    const auto worker = DecodeLogLine("any", Printed(kWorkerCycleLine, kWorkerOperation));
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(worker->kind, EventKind::kWorkerCycle);
    const auto thread = DecodeLogLine("any", Printed(kEnterLine, kBacktraceThreadOperation));
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->kind, EventKind::kBacktraceThread);
}

// The same formats written by other operations, under other tags, or cut
// short carry no event.
TEST(LogDecoderTest, LookalikeLinesCarryNoEvent) {
    // The expected events are left empty because the loop does not read them. Two entries are
    // complete lines with one character added, a space or "?": a line must match up to its very
    // end to give an event.
    const Followed lookalikes[] = {
        {"any", Printed(kWorkerCycleLine, "CheckTimeOutLoop"), {}},
        {"any", Printed(kEnterLine, "CheckTimeCost"), {}},
        {"any", Printed(kEvaluatedLine, "Other", "x", 1, 2, 3), {}},
        {"any", Printed(kStageAddedLine, "x", int64_t{1}) + " ", {}},
        {"any", "jank 3 474 " + JankReport("x", 1), {}},
        {"tarnlog", "jank 3 474 " + JankReport("x", 1) + "?", {}},
        {"other", Printed(kTimerAlreadyArmedLine, "wdc-9-x-tid1"), {}},
    };
    for (const Followed& line : lookalikes) {
        EXPECT_FALSE(DecodeLogLine(line.tag, line.text).has_value()) << line.text;
    }
}

TEST(LogDecoderTest, EveryFollowedLineBeginsWithTheLibrarysPrefix) {
    for (const Followed& line : FollowedLines("x")) {
        if (std::string(line.tag) != "tarnlog") {
            // Searching backwards from position 0 can match only at the start, so this is a
            // "begins with" test that does not scan the rest of the line.
            EXPECT_EQ(line.text.rfind(kLinePrefix, 0), 0u) << line.text;
        }
    }
}

}  // namespace
}  // namespace wdctool

namespace wdctool {
namespace {

TEST(LogDecoderTest, DumpLinesOfThreadsReadInPlaceAndOfAnUnlistedDumpDecode) {
    // A line can be understood and still carry no event: malformed is false and event is empty,
    // which differs from a line the decoder could not read.
    const LineDecoding kernel =
        DecodeLine("brindle", "dump kernel tid=5 index=0 function=wait_for_vfork_done+0x2c/0x50");
    EXPECT_FALSE(kernel.malformed);
    EXPECT_FALSE(kernel.event.has_value());

    const LineDecoding thread = DecodeLine("brindle", "dump thread tid=5 state=D live=1 name=isp");
    ASSERT_TRUE(thread.event.has_value());
    EXPECT_EQ(thread.event->kind, EventKind::kDumpThread);
    EXPECT_EQ(thread.event->detail, "isp");

    // The decoder puts the reason into words: "list-failed" in the line must show up in detail as
    // "threads not listed".
    const LineDecoding end = DecodeLine(
        "brindle",
        "dump end pid=1 id=2 threads=0 unwound=0 skipped=0 ms=0 hold_us=0 reason=list-failed "
        "errno=24");
    ASSERT_TRUE(end.event.has_value());
    EXPECT_EQ(end.event->kind, EventKind::kDumpEnd);
    EXPECT_NE(end.event->detail.find("threads not listed"), std::string::npos);
}

}  // namespace
}  // namespace wdctool
