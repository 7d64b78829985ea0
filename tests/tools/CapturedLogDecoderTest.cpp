// A captured log, fed line by line to the decoder in-process: every format
// it may come in, alone and mixed, decodes to the same events and stacks;
// dumps cut off, processes interleaved, hostile lines and the statistics.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLogDecoder.h"
#include "CapturedLogFormat.h"
#include "EventNames.h"
#include "PrintedText.h"
#include "ToolProcess.h"
#include "contract/LogContract.h"

namespace wdctool {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The hand-written log every other format is made from.
std::vector<std::string> Story() {
    EXPECT_TRUE(std::ifstream(WATCHDOGCDR_HERON_LOG).good()) << WATCHDOGCDR_HERON_LOG;
    return Lines(tooltest::ReadFile(WATCHDOGCDR_HERON_LOG));
}

struct Decoded {
    std::vector<Event> events;
    size_t notUnderstood = 0;
    size_t incomplete = 0;
    std::vector<StageRecord> stages;
    std::vector<StageFigures> figures;
};

Decoded Decode(const std::vector<std::string>& lines, DecodeFilter filter = {}) {
    Decoded decoded;
    CapturedLogDecoder decoder(filter, [&](const Event& e) { decoded.events.push_back(e); });
    for (const std::string& line : lines)
        decoder.Feed(line);
    decoder.Finish();
    decoded.notUnderstood = decoder.LinesNotUnderstood();
    decoded.incomplete = decoder.IncompleteStacks();
    decoded.stages = decoder.Stages();
    decoded.figures = decoder.Statistics().Figures();
    return decoded;
}

std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const Event& event : events)
        names.push_back(std::string(EventName(event.kind)) + " " + event.stage);
    return names;
}

std::string MarkedFunction(const Event& stack) {
    for (const StackFrame& frame : stack.frames) {
        if (frame.marked)
            return frame.function;
    }
    return "";
}

const Event* First(const std::vector<Event>& events, EventKind kind) {
    for (const Event& event : events) {
        if (event.kind == kind)
            return &event;
    }
    return nullptr;
}

// The story's records rewritten in one of the documented formats.
struct Record {
    std::string date;  // "12-23"
    std::string time;  // "22:50:29.100"
    int pid;
    int tid;
    char priority;
    std::string tag;
    std::string message;
};

using Writer = std::function<std::vector<std::string>(const Record&)>;

// The record's time as -v epoch and -v monotonic count it (every record is
// of one day).
long long SecondsOfDay(const Record& r) {
    return std::stoll(r.time.substr(0, 2)) * 3600 + std::stoll(r.time.substr(3, 2)) * 60 +
           std::stoll(r.time.substr(6, 2));
}

const char* Millis(const Record& r) {
    return r.time.c_str() + 9;
}

const std::vector<std::pair<std::string, Writer>>& Writers() {
    static const std::vector<std::pair<std::string, Writer>> writers = {
        {"debian-stderr",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("%s %c %s %s %d %d %s", r.tag.c_str(), r.priority, r.date.c_str(),
                         r.time.substr(0, 8).c_str(), r.pid, r.tid, r.message.c_str())};
         }},
        {"threadtime-year-uid",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("2026-%s %s123 %5d %5d %5d %c %-8s: %s", r.date.c_str(), r.time.c_str(),
                         1047, r.pid, r.tid, r.priority, r.tag.c_str(), r.message.c_str())};
         }},
        {"threadtime-named-uid-zone",
         [](const Record& r) {
             return std::vector<std::string>{Printed("%s %s +0100 cameraserver %5d %5d %c %-8s: %s",
                                                     r.date.c_str(), r.time.c_str(), r.pid, r.tid,
                                                     r.priority, r.tag.c_str(), r.message.c_str())};
         }},
        {"threadtime-epoch",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("%lld.%s %5d %5d %c %-8s: %s", 1766448000 + SecondsOfDay(r), Millis(r),
                         r.pid, r.tid, r.priority, r.tag.c_str(), r.message.c_str())};
         }},
        {"threadtime-monotonic-color",
         [](const Record& r) {
             return std::vector<std::string>{Printed(
                 "\x1b[38;5;%dm%6lld.%s %5d %5d %c %-8s: %s\x1b[0m", 75, SecondsOfDay(r) - 80000,
                 Millis(r), r.pid, r.tid, r.priority, r.tag.c_str(), r.message.c_str())};
         }},
        {"time",
         [](const Record& r) {
             return std::vector<std::string>{Printed("%s %s %c/%-8s(%5d): %s", r.date.c_str(),
                                                     r.time.c_str(), r.priority, r.tag.c_str(),
                                                     r.pid, r.message.c_str())};
         }},
        {"time-uid",
         [](const Record& r) {
             return std::vector<std::string>{Printed("%s %s %c/%-8s(u0_a47:%5d): %s",
                                                     r.date.c_str(), r.time.c_str(), r.priority,
                                                     r.tag.c_str(), r.pid, r.message.c_str())};
         }},
        {"time-epoch-color",
         [](const Record& r) {
             return std::vector<std::string>{Printed(
                 "\x1b[38;5;%dm%lld.%s %c/%-8s(%5d): %s\x1b[0m", 40, 1766448000 + SecondsOfDay(r),
                 Millis(r), r.priority, r.tag.c_str(), r.pid, r.message.c_str())};
         }},
        {"brief",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("%c/%-8s(%5d): %s", r.priority, r.tag.c_str(), r.pid, r.message.c_str())};
         }},
        {"long",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("[ %s %s %5d:%5d %c/%-8s ]", r.date.c_str(), r.time.c_str(), r.pid, r.tid,
                         r.priority, r.tag.c_str()),
                 r.message, ""};
         }},
        {"long-monotonic",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("[ %6lld.%s %5d:%5d %c/%-8s ]", SecondsOfDay(r) - 80000, Millis(r), r.pid,
                         r.tid, r.priority, r.tag.c_str()),
                 r.message, ""};
         }},
        {"long-color",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("\x1b[38;5;75m[ %s %s %5d:%5d %c/%-8s ]\x1b[0m", r.date.c_str(),
                         r.time.c_str(), r.pid, r.tid, r.priority, r.tag.c_str()),
                 Printed("\x1b[38;5;75m%s\x1b[0m", r.message.c_str()), ""};
         }},
        {"long-year-uid",
         [](const Record& r) {
             return std::vector<std::string>{
                 Printed("[ 2026-%s %s  1047:%5d:%5d %c/%-8s ]", r.date.c_str(), r.time.c_str(),
                         r.pid, r.tid, r.priority, r.tag.c_str()),
                 r.message, ""};
         }},
    };
    return writers;
}

char Letter(int priority) {
    return "??VDIWEFS"[priority];
}

// The story, each record written by `choose(index)`; separators kept.
std::vector<std::string> Rewritten(const std::function<const Writer&(size_t)>& choose) {
    std::vector<std::string> lines;
    CapturedLogFormat format;
    size_t index = 0;
    for (const std::string& line : Story()) {
        CapturedRecord parsed;
        if (!format.Parse(line, parsed)) {
            lines.push_back(line);
            continue;
        }
        const Record record{line.substr(0, 5),
                            line.substr(6, 12),
                            parsed.pid,
                            parsed.tid,
                            Letter(parsed.priority),
                            std::string(parsed.tag),
                            std::string(parsed.message)};
        for (const std::string& written : choose(index++)(record))
            lines.push_back(written);
    }
    return lines;
}

const std::vector<std::string> kStoryEvents = {
    "begin Plugin:Heron-4101",
    "timed_out Plugin:Heron-4101",
    "backtrace_requested Plugin:Heron-4101",
    "timer_armed Plugin:Heron-4101",
    "still_open Plugin:Heron-4101",
    "sample Plugin:Heron-4101",
    "timer_fired Plugin:Heron-4101",
    "dump Plugin:Heron-4101",
    "stack Plugin:Heron-4101",
    "end_missed Plugin:Heron-4101",
    "ended_after Plugin:Heron-4101",
    "begin BannerSerialize",
    "end BannerSerialize",
    "jank BannerSerialize",
};

void ExpectTheStory(const Decoded& decoded) {
    EXPECT_EQ(Names(decoded.events), kStoryEvents);
    const Event* stack = First(decoded.events, EventKind::kStack);
    ASSERT_NE(stack, nullptr);
    EXPECT_TRUE(stack->complete);
    EXPECT_EQ(stack->thread, "plugin");
    EXPECT_EQ(stack->frames.size(), 5u);
    EXPECT_EQ(MarkedFunction(*stack), "heron::Decoder::WaitForSlice(int)");
    const Event* sample = First(decoded.events, EventKind::kSample);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(MarkedFunction(*sample), "heron::Decoder::WaitForSlice(int)");
    EXPECT_EQ(decoded.notUnderstood, 1u);  // the story's last line is cut short
    EXPECT_EQ(decoded.incomplete, 0u);
    ASSERT_EQ(decoded.stages.size(), 2u);
    EXPECT_EQ(decoded.stages[0].thread, "plugin");
    EXPECT_EQ(decoded.stages[0].realCostMs, 2600);
}

TEST(CapturedLogDecoderTest, TheHandWrittenThreadtimeLogTellsTheStory) {
    ExpectTheStory(Decode(Story()));
}

TEST(CapturedLogDecoderTest, EveryFormatTellsTheSameStory) {
    for (const auto& [name, writer] : Writers()) {
        SCOPED_TRACE(name);
        const Writer& chosen = writer;
        ExpectTheStory(Decode(Rewritten([&](size_t) -> const Writer& { return chosen; })));
    }
}

TEST(CapturedLogDecoderTest, FormatsMixedLineByLineTellTheSameStory) {
    // One log has one clock: seconds since 1970 or since boot do not mix
    // with dates.
    std::vector<Writer> dated;
    for (const auto& [name, writer] : Writers()) {
        if (name.find("epoch") == std::string::npos && name.find("monotonic") == std::string::npos)
            dated.push_back(writer);
    }
    ExpectTheStory(Decode(
        Rewritten([&](size_t index) -> const Writer& { return dated[index % dated.size()]; })));
}

TEST(CapturedLogDecoderTest, ADumpCutOffIsShownAsFarAsItGoesAndSaidIncomplete) {
    std::vector<std::string> lines = Story();
    const auto cut = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("index=3") != std::string::npos &&
               line.find("dump frame") != std::string::npos;
    });
    ASSERT_NE(cut, lines.end());
    lines.erase(cut + 1, lines.end());
    const Decoded decoded = Decode(lines);
    const Event* stack = First(decoded.events, EventKind::kStack);
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(stack->complete);
    EXPECT_EQ(stack->frames.size(), 4u);
    EXPECT_EQ(MarkedFunction(*stack), "heron::Decoder::WaitForSlice(int)");
    EXPECT_EQ(decoded.incomplete, 1u);
    EXPECT_EQ(First(decoded.events, EventKind::kDumpEnd), nullptr);
    // Its stage's outcome is that dump, cut short, not "no dump".
    ASSERT_FALSE(decoded.stages.empty());
    EXPECT_EQ(decoded.stages[0].report, Report::kDumped);
    EXPECT_TRUE(decoded.stages[0].dumpIncomplete);
}

// A second process with the same story, its ids and stage names changed,
// its lines interleaved with the first's.
std::vector<std::string> TwoProcesses() {
    std::vector<std::string> lines;
    for (const std::string& line : Story()) {
        lines.push_back(line);
        std::string other = line;
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"410", "520"}, {"Heron", "Kestrel"}, {"Banner", "Ribbon"}}) {
            for (size_t at = other.find(from); at != std::string::npos;
                 at = other.find(from, at + to.size()))
                other.replace(at, from.size(), to);
        }
        if (other != line)
            lines.push_back(other);
    }
    return lines;
}

TEST(CapturedLogDecoderTest, InterleavedProcessesAreFollowedApartAndPidKeepsOne) {
    const Decoded both = Decode(TwoProcesses());
    size_t stacks = 0;
    for (const Event& event : both.events) {
        if (event.kind == EventKind::kStack) {
            ++stacks;
            EXPECT_TRUE(event.complete) << event.stage;
            EXPECT_EQ(event.frames.size(), 5u);
        }
    }
    EXPECT_EQ(stacks, 2u);
    EXPECT_EQ(both.stages.size(), 4u);

    const Decoded one = Decode(TwoProcesses(), DecodeFilter{5200, ""});
    std::vector<std::string> expected;
    for (std::string name : kStoryEvents) {
        name.replace(
            name.find(' ') + 1, std::string::npos,
            name.find("Heron") != std::string::npos ? "Plugin:Kestrel-5201" : "RibbonSerialize");
        expected.push_back(name);
    }
    EXPECT_EQ(Names(one.events), expected);
}

TEST(CapturedLogDecoderTest, StageKeepsTheRunsOfOneStageTheirSamplesAmong) {
    // The story's sample has an older service's bare label; today's names
    // the stage within a label of its own.
    std::vector<std::string> labelled = Story();
    for (std::string& line : labelled) {
        const size_t at = line.find("label=Plugin:Heron-4101");
        if (at != std::string::npos)
            line = line.substr(0, at) +
                   "label=" + Printed(logcontract::kSampleLabel, "Plugin:Heron-4101", 1600, 1000);
    }
    for (const auto& lines : {Story(), labelled}) {
        const Decoded decoded = Decode(lines, DecodeFilter{std::nullopt, "Plugin:Heron"});
        ASSERT_FALSE(decoded.events.empty());
        for (const Event& event : decoded.events)
            EXPECT_EQ(event.stage, "Plugin:Heron-4101");
        const Event* sample = First(decoded.events, EventKind::kSample);
        ASSERT_NE(sample, nullptr);
        EXPECT_FALSE(sample->frames.empty());
        for (const EventKind kind : {EventKind::kStillOpen, EventKind::kEndedAfter,
                                     EventKind::kDumpEnd, EventKind::kStack})
            EXPECT_NE(First(decoded.events, kind), nullptr) << EventName(kind);
        ASSERT_EQ(decoded.stages.size(), 1u);
    }
}

// What a capture at the default priority holds of three stages: a level-1
// breach at its end mark and its jank report; a hang the scan dropped, its
// timer, dump and late end; a slow stage's sample. Each becomes a row with
// what its lines tell.
TEST(CapturedLogDecoderTest, TheDefaultPriorityLinesAloneGiveARowForEveryStageTheyName) {
    using namespace logcontract;
    const auto at = [](const char* time, int tid, char priority, const char* tag) {
        return Printed("12-23 22:50:%s  4100 %5d %c %-8s: ", time, tid, priority, tag);
    };
    const std::vector<std::string> lines = {
        at("30.250", 4105, 'W', "camera") + Printed(kBreachLine, kEndEvaluationOperation,
                                                    "BannerSerialize", 250, 1, 200, 4105,
                                                    kBreachFollowedByJank),
        at("30.250", 4105, 'I', "tarnlog") + "jank 3 474 #ARG1:<BannerSerialize>#ARG2:<250>",
        at("31.000", 4102, 'W', "camera") + Printed(kBreachLine, kScanEvaluationOperation,
                                                    "Plugin:Heron-4101", 1000, 2, 1000, 4101,
                                                    kBreachFollowedByBacktrace),
        at("31.001", 4103, 'I', "brindle") +
            "start id=7 name=wdc-80-Plugin:Heron-4101-tid4101 timeout=1 flag=15",
        at("31.200", 4104, 'I', "brindle") + "sample begin tid=4106 label=" +
            Printed(kSampleLabel, "GolemIspDenoise-4106", 1000, 2000),
        at("31.200", 4104, 'I', "brindle") + "sample end tid=4106 frames=0 us=90",
        at("32.001", 4103, 'I', "brindle") +
            "expire id=7 name=wdc-80-Plugin:Heron-4101-tid4101 flag=15",
        at("32.002", 4103, 'I', "brindle") +
            "dump begin pid=4100 id=7 threads=1 process=/vendor/bin/hw/camerahalserver "
            "name=wdc-80-Plugin:Heron-4101-tid4101",
        at("32.002", 4103, 'I', "brindle") + "dump thread tid=4101 state=S focus=1 name=plugin",
        at("32.002", 4103, 'I', "brindle") +
            "dump frame tid=4101 index=0 pc=0x0000000000001000 rel_pc=0x0000000000001000 "
            "module=/vendor/lib64/libheron.so build_id=0a1b function=heron::Wait()+0x10",
        at("32.003", 4103, 'I', "brindle") +
            "dump end pid=4100 id=7 threads=1 unwound=1 skipped=0 ms=1 hold_us=20",
        at("32.500", 4101, 'W', "camera") +
            Printed(kEndedAfterLine, "Plugin:Heron-4101", 2500, 1500),
    };
    const Decoded decoded = Decode(lines);
    ASSERT_EQ(decoded.stages.size(), 3u);
    std::map<std::string, StageRecord> rows;
    for (const StageRecord& record : decoded.stages) {
        EXPECT_TRUE(record.fromDefaultLines) << record.stage;
        EXPECT_EQ(record.pid, 4100) << record.stage;
        rows[record.stage] = record;
    }
    const StageRecord& banner = rows["BannerSerialize"];
    EXPECT_EQ(banner.costMs, 250);
    EXPECT_EQ(banner.breachLevel, 1);
    EXPECT_EQ(banner.breachThresholdMs, 200);
    EXPECT_EQ(banner.report, Report::kJank);
    const StageRecord& heron = rows["Plugin:Heron-4101"];
    EXPECT_EQ(heron.state, StageState::kTimedOut);
    EXPECT_EQ(heron.report, Report::kDumped);
    EXPECT_EQ(heron.tid, 4101);
    EXPECT_EQ(heron.thread, "plugin");
    EXPECT_EQ(heron.realCostMs, 2500);
    EXPECT_EQ(heron.timeoutMs, 1000);
    const StageRecord& denoise = rows["GolemIspDenoise-4106"];
    EXPECT_EQ(denoise.state, StageState::kOpen);
    EXPECT_EQ(denoise.seenOpenMs, 1000);
    EXPECT_EQ(denoise.timeoutMs, 2000);
    const Event* stack = First(decoded.events, EventKind::kStack);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->pid, 4100);
    EXPECT_EQ(stack->stage, "Plugin:Heron-4101");
    EXPECT_EQ(stack->process, "/vendor/bin/hw/camerahalserver");
    EXPECT_EQ(decoded.notUnderstood, 0u);
}

TEST(CapturedLogDecoderTest, GarbageBinaryAndHugeLinesAreCountedNeverFatal) {
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 37) & 0xFF);
    std::string huge = "12-23 22:50:29.900  4100  4101 D x: [WatchDogCdr]stagename: ";
    while (huge.size() < (1u << 20))
        huge += ", encodeName:, tid: , flag:";
    const std::vector<std::string> lines = {
        binary,
        std::string("12-23 22:50:29.900  4100  4101 D x: [WatchDogCdr]") + '\0' + "nul",
        huge,
        "12-23 22:50:29.900  4100  4101 I brindle: dump end pid=1 id=9 threads=1 unwound=1 "
        "skipped=0 ms=1 hold_us=1",
        "12-23 22:50:29.900  4100  4101 I brindle: dump frame tid=1 index=0",
        "99-99 99:99:99.999 1 1 D x: [WatchDogCdr]ThreadLoop",
        "[ 12-23 22:50:29.900 4100: 4101 D/x ]",
        "[WatchDogCdr]CheckTimeCost() error: name(x) exceed lv1 threshold, timeCost = "
        "99999999999999999999 ms > 1 ms",
        "",
        "D/brindle(  1): sample end tid=1 frames=1 us=1",
    };
    const Decoded decoded = Decode(lines);
    EXPECT_GE(decoded.notUnderstood, 3u);
    EXPECT_EQ(First(decoded.events, EventKind::kDumpEnd), nullptr);
}

// Far more stages than the decoder keeps at hand: each is counted once, the
// plain ones are not listed, and a stage open across all of them still finds
// its end.
TEST(CapturedLogDecoderTest, ALongLogIsCountedWholeInBoundedMemory) {
    using namespace logcontract;
    const std::string head = "12-23 22:50:30.000  7000  7001 D camerahalserver: ";
    std::vector<std::string> lines = {head + Printed(kStageAddedLine, "LongRunning", int64_t{1})};
    constexpr int kStages = 20000;
    for (int i = 0; i < kStages; ++i) {
        const std::string name = "Short-" + std::to_string(i % 50);
        lines.push_back(head + Printed(kStageAddedLine, name.c_str(), int64_t{1}));
        lines.push_back(
            head + Printed(kEvaluatedLine, kEndEvaluationOperation, name.c_str(), 5, 200, 3000));
        lines.push_back(head + Printed(kStageDeletedLine, name.c_str(), int64_t{2}));
    }
    lines.push_back(
        head + Printed(kEvaluatedLine, kEndEvaluationOperation, "LongRunning", 9000, 200, 3000));
    lines.push_back(head +
                    Printed(kExceededLv2Line, kEndEvaluationOperation, "LongRunning", 9000, 3000));
    lines.push_back(head + Printed(kStageDeletedLine, "LongRunning", int64_t{2}));
    const Decoded decoded = Decode(lines);
    size_t counted = 0;
    for (const StageFigures& figures : decoded.figures)
        counted += figures.count;
    EXPECT_EQ(counted, kStages + 1u);
    ASSERT_EQ(decoded.stages.size(), 1u);
    EXPECT_EQ(decoded.stages[0].stage, "LongRunning");
    EXPECT_EQ(decoded.stages[0].costMs, 9000);
    EXPECT_EQ(Names(decoded.events).back(), "end LongRunning");
}

// Thousands of stages that never end stay awaited however old; the stages
// after them must still cost the decoder no more than the first ones did.
TEST(CapturedLogDecoderTest, ThousandsOfStagesThatNeverEndKeepTheDecodingLinear) {
    using namespace logcontract;
    const std::string head = "12-23 22:50:30.000  7000  7001 D camerahalserver: ";
    const auto log = [&](int stuck, int later) {
        std::vector<std::string> lines;
        for (int i = 0; i < stuck; ++i)
            lines.push_back(head + Printed(kStageAddedLine, ("Stuck-" + std::to_string(i)).c_str(),
                                           int64_t{1}));
        for (int i = 0; i < later; ++i) {
            lines.push_back(head + Printed(kStageAddedLine, "Short", int64_t{1}));
            lines.push_back(head + Printed(kStageDeletedLine, "Short", int64_t{2}));
        }
        return lines;
    };
    const auto secondsToDecode = [](const std::vector<std::string>& lines) {
        const auto start = std::chrono::steady_clock::now();
        Decode(lines);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    constexpr int kLater = 20000;
    const double alone = secondsToDecode(log(0, kLater));
    const double behindStuck = secondsToDecode(log(5000, kLater));
    // Each later stage rebuilding the whole window made it about 100 times slower.
    EXPECT_LT(behindStuck, 10 * alone + 1.0) << "alone " << alone << " s";
}

// The statistics stand on the table's rows: a stage the family end mark
// dropped and one that never ends are counted as the table lists them.
TEST(CapturedLogDecoderTest, StatisticsCountTheRowsTheTableLists) {
    using namespace logcontract;
    const std::string head = "12-23 22:50:30.000  7000  7001 D camerahalserver: ";
    const std::vector<std::string> lines = {
        head + Printed(kStageAddedLine, "AtriumClkPhoto-7001", int64_t{1}),
        head + Printed(kStageAddedLine, "GolemTask", int64_t{1}),
        head + Printed(kEvaluatedLine, kEndEvaluationOperation, "GolemTask", 40, 200, 3000),
        head + Printed(kStageDeletedLine, "GolemTask", int64_t{2}),
        head + Printed(kWatchPointLine, kWatchPointOperation, kFamilyEndMark, 1, 0),
        head + Printed(kStageAddedLine, "GolemTask", int64_t{3}),
    };
    const Decoded decoded = Decode(lines);
    ASSERT_EQ(decoded.stages.size(), 3u);
    size_t runs = 0;
    for (const StageFigures& figures : decoded.figures)
        runs += figures.runs;
    EXPECT_EQ(runs, decoded.stages.size());
    std::map<std::string, StageFigures> rows;
    for (const StageFigures& figures : decoded.figures)
        rows[figures.stage] = figures;
    EXPECT_EQ(rows["AtriumClkPhoto"].dropped, 1u);
    EXPECT_EQ(rows["AtriumClkPhoto"].count, 0u);
    EXPECT_EQ(rows["GolemTask"].runs, 2u);
    EXPECT_EQ(rows["GolemTask"].count, 1u);
    EXPECT_EQ(rows["GolemTask"].neverEnded, 1u);
    EXPECT_EQ(rows["GolemTask"].maxMs, 40);
}

// A process whose lines have stopped gives its stages over and its timeline
// up, so that a log of many short-lived processes stays bounded; its stages
// still count.
TEST(CapturedLogDecoderTest, AProcessThatStopsAppearingReleasesItsTimeline) {
    using namespace logcontract;
    const auto head = [](int pid) {
        return Printed("12-23 22:50:30.000 %5d %5d D camerahalserver: ", pid, pid + 1);
    };
    CapturedLogDecoder decoder({}, [](const Event&) {});
    decoder.Feed(head(7000) + Printed(kStageAddedLine, "GolemTask-7001", int64_t{1}));
    decoder.Feed(head(7000) +
                 Printed(kEvaluatedLine, kEndEvaluationOperation, "GolemTask-7001", 40, 200, 3000));
    decoder.Feed(head(7000) + Printed(kStageDeletedLine, "GolemTask-7001", int64_t{2}));
    const std::string other = head(8000) + Printed(kWorkerCycleLine, kWorkerOperation);
    for (int i = 0; i < 70000; ++i)
        decoder.Feed(other);
    const std::vector<StageRecord> released = decoder.Stages();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].pid, 7000);
    decoder.Finish();
    EXPECT_EQ(decoder.Stages().size(), 1u);
    EXPECT_EQ(decoder.Statistics().Figures().at(0).runs, 1u);
}

TEST(CapturedLogDecoderTest, StatisticsOfKnownCosts) {
    using namespace logcontract;
    std::vector<std::string> lines;
    for (int cost = 1; cost <= 100; ++cost) {
        const std::string tid = std::to_string(7000 + cost % 3);
        const std::string name = "GolemTask-" + tid;
        const std::string head = "12-23 22:50:30.000  7000 " + tid + " D camerahalserver: ";
        lines.push_back(head + Printed(kStageAddedLine, name.c_str(), int64_t{1}));
        lines.push_back(
            head + Printed(kEvaluatedLine, kEndEvaluationOperation, name.c_str(), cost, 80, 95));
        if (cost > 80)
            lines.push_back(
                head + Printed(kExceededLv1Line, kEndEvaluationOperation, name.c_str(), cost, 80));
        if (cost > 95)
            lines.push_back(
                head + Printed(kExceededLv2Line, kEndEvaluationOperation, name.c_str(), cost, 95));
        lines.push_back(head + Printed(kStageDeletedLine, name.c_str(), int64_t{2}));
    }
    const Decoded decoded = Decode(lines);
    ASSERT_EQ(decoded.figures.size(), 1u);
    const StageFigures& golem = decoded.figures.front();
    EXPECT_EQ(golem.stage, "GolemTask");
    EXPECT_EQ(golem.count, 100u);
    EXPECT_EQ(golem.p50Ms, 50);
    EXPECT_EQ(golem.p90Ms, 90);
    EXPECT_EQ(golem.p99Ms, 99);
    EXPECT_EQ(golem.maxMs, 100);
    // The lv2 line follows the lv1 line of the same evaluation: the level is the higher one.
    EXPECT_EQ(golem.lv1Breaches, 15u);
    EXPECT_EQ(golem.lv2Breaches, 5u);
}

}  // namespace
}  // namespace wdctool
