// The watchdogcdr program end to end, run as a user runs it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Sanitizers.h"
#include "ScratchDirectory.h"
#include "ToolProcess.h"

namespace tooltest {
namespace {

const std::string kTool = WATCHDOGCDR_TOOL;
const std::string kChecker = WATCHDOGCDR_TOOL_CHECKER;
const std::string kExamples = WATCHDOGCDR_EXAMPLES;
const std::string kHeronLog = WATCHDOGCDR_HERON_LOG;

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// The first line of `text` that holds every one of `fragments`, or "".
std::string LineWith(const std::string& text, const std::vector<std::string>& fragments) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        bool all = true;
        for (const std::string& fragment : fragments)
            all = all && Has(line, fragment);
        if (all)
            return line;
        start = end + 1;
    }
    return "";
}

// The number that follows the first `key` in `text`, or "".
std::string DigitsAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return text.substr(start, text.find_first_not_of("0123456789", start) - start);
}

size_t PositionOf(const std::string& text, const std::string& fragment) {
    const size_t at = text.find(fragment);
    EXPECT_NE(at, std::string::npos) << "no '" << fragment << "' in:\n" << text;
    return at;
}

class ToolTest : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return mDir + "/" + name; }
    std::string Script(const std::string& name, const std::string& text) const {
        WriteFile(PathOf(name), text);
        return PathOf(name);
    }
    ToolRun Check(const std::string& mode, const std::string& events, const std::string& trace) {
        WriteFile(PathOf("events.jsonl"), events);
        return RunProgram("/usr/bin/env",
                          {"python3", kChecker, mode, PathOf("events.jsonl"), trace});
    }

    const testsupport::ScratchDirectory mScratch{"tooltest"};
    const std::string mDir = mScratch.path().string();
};

TEST_F(ToolTest, DemoShowsEachDiagnosticAsItHappensThenTheTable) {
    const ToolRun run = RunProgram(kTool, {"demo"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string& out = run.out;
    EXPECT_NE(LineWith(out, {"postproc", "JANK", "jank 3 474 #ARG1:<BannerSerialize>#ARG2:<"}), "")
        << out;
    EXPECT_NE(LineWith(out, {"monitor", "TIMED OUT", "Plugin:Heron-", "time-out 1000 ms"}), "");
    EXPECT_NE(LineWith(out, {"BACKTRACE", "\"wdc-80-Plugin:Heron-"}), "");
    EXPECT_NE(LineWith(out, {"shutter", "DROPPED", "dropped 2 open stage(s)"}), "");
    EXPECT_NE(LineWith(out, {"... thread plugin stuck in HeronPluginStuckInDecode"}), "");
    const std::string stuck = LineWith(out, {"=> #", "HeronPluginStuckInDecode", "stuck here"});
    EXPECT_NE(stuck, "") << out;

    EXPECT_NE(LineWith(out, {"stage", "thread", "cost", "threshold", "outcome"}), "");
    EXPECT_NE(LineWith(out, {"BannerSerialize", "postproc", "200 ms (lv1)", "jank report"}), "");
    EXPECT_NE(LineWith(out, {"Plugin:Heron-", "plugin", "1000 ms (lv2)", "backtrace dumped"}), "");
    EXPECT_NE(LineWith(out, {"AtriumClkPhoto-", "atrium-a", "dropped by AtriumClkPhoto"}), "");
    EXPECT_NE(LineWith(out, {"AtriumClkPhoto-", "atrium-b", "dropped by AtriumClkPhoto"}), "");
    EXPECT_NE(LineWith(out, {"All 6 expected diagnostics seen."}), "");
    // The hung plug-in's notes, on its breach and with its stack; the demo's
    // own listener counted the two breaches.
    EXPECT_NE(LineWith(out, {"FIRED", "Plugin:Heron-", "[notes plugin:Heron,request:3]"}), "")
        << out;
    EXPECT_NE(LineWith(out, {"notes plugin:Heron,request:3"}), "") << out;
    EXPECT_NE(LineWith(run.err, {"A stage listener heard 2 breach(es): 1 jank report(s), 1 "
                                 "backtrace request(s)."}),
              "")
        << run.err;

    // The slow denoiser is sampled while it runs, in the function it is in,
    // before its end mark; the hung plug-in is followed until it comes back.
    const std::string slowSample =
        LineWith(out, {"Sample of thread isp (tid ", "GolemIspDenoise-"});
    EXPECT_NE(slowSample, "") << out;
    // Every sample names the sampled thread, not the service that logged it,
    // even the last one, taken when the plug-in's thread had gone on.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (Has(line, "Sample of thread") && Has(line, "for Plugin:Heron-")) {
            EXPECT_TRUE(Has(line, "Sample of thread plugin (tid ")) << line;
        }
    }
    // (Not necessarily the marked frame: under ThreadSanitizer its sleep
    // interceptor, in the tool itself, sits above it.)
    EXPECT_NE(LineWith(out, {" #0", "ScenarioStepSleeping"}), "") << out;
    EXPECT_LT(PositionOf(out, slowSample), PositionOf(out, "end        GolemIspDenoise-"));
    EXPECT_NE(LineWith(out, {"STILL OPEN", "Plugin:Heron-", "still open after"}), "") << out;
    const std::string recovered = LineWith(out, {"ENDED LATE", "Plugin:Heron-", "ended after"});
    EXPECT_NE(recovered, "") << out;

    // Events print as they happen: the table and the verdict come last.
    const size_t dumpStack = PositionOf(out, "Stack of hung thread plugin");
    EXPECT_LT(PositionOf(out, "JANK"), PositionOf(out, "TIMED OUT"));
    EXPECT_LT(PositionOf(out, "TIMED OUT"), PositionOf(out, "FIRED"));
    EXPECT_LT(PositionOf(out, "FIRED"), dumpStack);
    EXPECT_LT(dumpStack, PositionOf(out, recovered));
    EXPECT_LT(PositionOf(out, recovered), PositionOf(out, "  stage "));
}

TEST_F(ToolTest, DemoJsonEventsAndTraceReadBackWithTheExpectedEvents) {
    const ToolRun run = RunProgram(kTool, {"demo", "--json", "--trace", PathOf("trace.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ToolRun check = Check("demo", run.out, PathOf("trace.json"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ToolTest, StageNamesOfAnyBytesComeOutAsValidJson) {
    // Each name both begun and expected, so the text survives every stage of the tool.
    std::string script = "thread odd\n";
    for (const char* name : {"with \\\"quotes\\\"", "back\\\\slash", "tab\\there", "new\\nline",
                             "caf\\xc3\\xa9", "bad\\xffbyte", "ctl\\x01x", "#hash"}) {
        script += std::string("  begin \"") + name + "\" 5000\n  sleep 5\n  end \"" + name + "\"\n";
        script += std::string("expect ok \"") + name + "\"\n";
    }
    const std::string path = Script("odd.wdc", script);
    const ToolRun run = RunProgram(kTool, {"run", path, "--json", "--trace", PathOf("trace.json")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ToolRun check = Check("odd-names", run.out, PathOf("trace.json"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ToolTest, ExampleScenarioMeetsItsExpectations) {
    const ToolRun run = RunProgram(kTool, {"run", kExamples + "/slow-plugin.wdc"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(LineWith(run.out, {"expected diagnostics seen."}), "") << run.out;
}

TEST_F(ToolTest, ScenarioConfigurationAndPropertyReachTheMonitor) {
    const std::string xml =
        "<Stages LoopPeriodInMs=\"500\">\n"
        "  <Stage StageName=\"GolemTask\" lv1=\"100\" lv2=\"900\" lv3=\"0\"/>\n"
        "</Stages>\n";
    WriteFile(PathOf("stages.xml"), xml);
    const std::string steps =
        "property vendor.camera.WatchDogCdr.ConfigEnable true\n"
        "thread t\n  begin GolemTask 3000\n  sleep 1\n  end GolemTask\n";
    const std::vector<std::string> configs = {"config <<XML\n" + xml + "XML\n",
                                              "config stages.xml\n"};
    for (const std::string& config : configs) {
        SCOPED_TRACE(config);
        const ToolRun run = RunProgram(kTool, {"run", Script("s.wdc", config + steps), "--log"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(
            LineWith(run.out, {"[WatchDogCdr]success to load XML file:watchdogcdr_config.xml"}), "")
            << run.out;
        EXPECT_NE(LineWith(run.out, {"[WatchDogCdr]configedNum: 1"}), "");
        EXPECT_NE(LineWith(run.out, {"[WatchDogCdr]watchdogconfig is enabled"}), "");
    }
}

// The run works in a scratch directory; a relative seed file name must still
// mean the file in the directory the tool was started from.
TEST_F(ToolTest, RelativePropertiesFileIsReadFromTheStartingDirectory) {
    WriteFile(PathOf("seed.prop"), "vendor.camera.WatchDogCdr.ConfigEnable=true\n");
    const std::string path = Script("s.wdc", "thread t\n  sleep 1\n");
    const ToolRun run =
        RunProgram(kTool, {"run", path, "--log"}, mDir, {"WATCHDOGCDR_PROPERTIES_FILE=seed.prop"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(LineWith(run.out, {"[WatchDogCdr]watchdogconfig is enabled"}), "") << run.out;
}

TEST_F(ToolTest, MissingDiagnosticExitsOneAndSaysWhichIsMissing) {
    const std::string path = Script("quick.wdc",
                                    "thread t\n  begin GolemTask 3000\n  sleep 1\n"
                                    "  end GolemTask\nexpect jank GolemTask\n");
    const ToolRun run = RunProgram(kTool, {"run", path});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(LineWith(run.out, {path + ":5: missing a jank report for GolemTask"}), "") << run.out;
    EXPECT_NE(LineWith(run.out, {"1 of 1 expected diagnostics missing."}), "");
}

TEST_F(ToolTest, BadInputIsRefusedWithStatusTwoBeforeAnythingRuns) {
    const std::string bad = Script("bad.wdc", "thread t\n  begin A 100\n  bogus\n");
    const std::string noConfig = Script("noconfig.wdc", "config absent.xml\nthread t\n  sleep 1\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool usage;
    };
    const Case cases[] = {
        {{"run", bad}, bad + ":3: unknown keyword 'bogus'", false},
        {{"run", PathOf("absent.wdc")},
         PathOf("absent.wdc") + ": No such file or directory",
         false},
        {{"run", mDir}, mDir + ": not a regular file", false},
        {{"run", noConfig},
         noConfig + ":1: config file " + PathOf("absent.xml") + ": No such file or directory",
         false},
        {{"demo", "--trace", PathOf("no/such/dir/trace.json")}, "cannot write trace file", false},
        {{}, "no command given", true},
        {{"launch"}, "unknown command 'launch'", true},
        {{"--frobnicate", "demo"}, "unknown option '--frobnicate'", true},
        {{"demo", "now"}, "demo takes no arguments", true},
        {{"run"}, "run needs exactly one scenario file", true},
        {{"run", bad, bad}, "run needs exactly one scenario file", true},
        {{"demo", "--trace"}, "--trace needs a file name", true},
        {{"demo", "--trace="}, "--trace needs a file name", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunProgram(kTool, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(LineWith(run.err, {"watchdogcdr: " + c.message}), "") << run.err;
        EXPECT_EQ(Has(run.err, "usage: watchdogcdr demo"), c.usage) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The table's columns are counted in characters, so a name with "é" (two
// bytes) lines up with one of plain letters; --log gives priorities as letters.
TEST_F(ToolTest, TextColumnsCountCharactersAndTheLogShowsPriorityLetters) {
    const std::string path =
        Script("names.wdc",
               "thread t\n  begin \"caf\xc3\xa9x\" 5000\n  sleep 1\n  end \"caf\xc3\xa9x\"\n"
               "  begin cafexx 5000\n  sleep 1\n  end cafexx\n");
    const ToolRun run = RunProgram(kTool, {"run", path, "--log"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string accented = LineWith(run.out, {"caf\xc3\xa9x ", "ok"});
    const std::string plain = LineWith(run.out, {"cafexx ", "ok"});
    ASSERT_NE(accented, "") << run.out;
    ASSERT_NE(plain, "") << run.out;
    EXPECT_EQ(accented.size(), plain.size() + 1) << accented << "\n" << plain;
    EXPECT_NE(LineWith(run.out, {" log ", " D ", "[WatchDogCdr]SetWatchDogPoint"}), "") << run.out;
}

TEST_F(ToolTest, ExpectingJankOfAStageThatCanNeverJankGetsAHint) {
    const std::string path = Script("golem.wdc",
                                    "thread t\n  begin GolemTask 3000\n  sleep 1\n  end GolemTask\n"
                                    "expect jank GolemTask\n");
    const ToolRun run = RunProgram(kTool, {"run", path});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(LineWith(run.err, {path + ":5: hint: GolemTask never makes a jank report",
                                 "expect backtrace?"}),
              "")
        << run.err;
}

TEST_F(ToolTest, AReaderThatGoesAwayLeavesNoScratchDirectory) {
    const ToolRun run = RunProgram(
        "/bin/sh", {"-c", "TMPDIR='" + mDir + "' '" + kTool + "' demo --json | head -1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "\"event\":\"start\"")) << run.out;
    for (const auto& entry : std::filesystem::directory_iterator(mDir))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ToolTest, DecodeTellsTheStoryOfACapturedLog) {
    const ToolRun run = RunProgram(kTool, {"decode", kHeronLog});
    EXPECT_EQ(run.status, 1) << run.out << run.err;  // one line not understood
    const std::string& out = run.out;
    EXPECT_NE(LineWith(out, {"monitor", "TIMED OUT", "Plugin:Heron-4101", "time-out 1000 ms"}), "")
        << out;
    EXPECT_NE(LineWith(out, {"STILL OPEN", "still open after 1600 ms on thread 4101"}), "");
    EXPECT_NE(LineWith(out, {"Sample of thread", "for Plugin:Heron-4101"}), "");
    EXPECT_NE(LineWith(out, {"Stack of hung thread plugin (tid 4101)", "timer id=1"}), "");
    EXPECT_NE(LineWith(out, {"=> #03 heron::Decoder::WaitForSlice(int)", "stuck here"}), "");
    EXPECT_NE(LineWith(out, {"ENDED LATE", "ended after 2600 ms, 1600 ms past its time-out"}), "");
    EXPECT_NE(LineWith(out, {"JANK", "BannerSerialize", "jank 3 474"}), "");
    EXPECT_NE(LineWith(out, {"Plugin:Heron-4101", "plugin",
                             "timed out, backtrace dumped, ended "
                             "after 2600 ms"}),
              "");
    EXPECT_NE(LineWith(out, {"BannerSerialize", "1", "250 ms", "250 ms", "250 ms"}), "");
    EXPECT_NE(LineWith(out, {"1 lines not understood, first at line 38"}), "");
    EXPECT_FALSE(Has(out, "expected diagnostics"));
    EXPECT_FALSE(Has(out, "Looper"));
}

TEST_F(ToolTest, DecodeJsonAndTraceCarryTheStacksTheFlowAndTheRealEnd) {
    const ToolRun run =
        RunProgram(kTool, {"decode", kHeronLog, "--json", "--trace", PathOf("trace.json")});
    EXPECT_EQ(run.status, 1) << run.err;
    const ToolRun check = Check("decoded", run.out, PathOf("trace.json"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ToolTest, DecodeReadsStandardInputAndKeepsOneProcessOrStage) {
    // A second process's copy of the log with other ids and names, one line
    // after each of the first's.
    const std::string both = PathOf("both.txt");
    const ToolRun made = RunProgram(
        "/bin/sh", {"-c", "sed 'p; s/410/520/g; s/Heron/Kestrel/g; s/Banner/Ribbon/g' '" +
                              kHeronLog + "' > '" + both + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    const ToolRun all = RunProgram("/bin/sh", {"-c", "'" + kTool + "' decode - < '" + both + "'"});
    // Two processes share the log: every answer says whose it is.
    EXPECT_NE(LineWith(all.out, {"Stack of hung thread plugin (tid 4101, pid 4100)"}), "")
        << all.out;
    EXPECT_NE(LineWith(all.out, {"Stack of hung thread plugin (tid 5201, pid 5200)"}), "")
        << all.out;
    EXPECT_NE(LineWith(all.out, {"timer id=1 for Plugin:Heron-4101", "[pid 4100]"}), "");
    EXPECT_NE(LineWith(all.out, {"timer id=1 for Plugin:Kestrel-5201", "[pid 5200]"}), "");
    EXPECT_FALSE(Has(all.out, "incomplete")) << all.out;

    const ToolRun one = RunProgram(kTool, {"decode", both, "--pid", "5200"});
    EXPECT_TRUE(Has(one.out, "Plugin:Kestrel-5201")) << one.out;
    EXPECT_FALSE(Has(one.out, "Heron")) << one.out;
    const ToolRun stage = RunProgram(kTool, {"decode", both, "--stage", "RibbonSerialize"});
    EXPECT_NE(LineWith(stage.out, {"JANK", "RibbonSerialize"}), "") << stage.out;
    EXPECT_FALSE(Has(stage.out, "Plugin:")) << stage.out;
}

TEST_F(ToolTest, DecodeRefusesWhatIsNoLog) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"decode", PathOf("absent.log")}, PathOf("absent.log") + ": No such file or directory"},
        {{"decode", mDir}, mDir + ": no log in this directory"},
        {{"decode", kHeronLog, PathOf("absent.log")},
         PathOf("absent.log") + ": No such file or directory"},
        {{"decode", "--pid", "12x"}, "--pid '12x' is not a process id"},
        {{"decode", "--pid"}, "--pid needs a process id"},
        {{"decode", "--stage"}, "--stage needs a stage name"},
        {{"demo", "--pid", "1"}, "--pid and --stage are options of decode"},
        {{"decode", "--symbols"}, "--symbols needs a directory"},
        {{"decode", "--symbols", mDir, "--no-symbolize"},
         "--symbols and --no-symbolize contradict each other"},
        {{"decode", kHeronLog, "--symbols", PathOf("absent")},
         "--symbols " + PathOf("absent") + ": no such directory"},
        {{"decode", kHeronLog, "--symbols", kHeronLog},
         "--symbols " + kHeronLog + ": no such directory"},
        {{"decode", kHeronLog, "--log"}, "--log is an option of demo and run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunProgram(kTool, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(LineWith(run.err, {"watchdogcdr: " + c.message}), "") << run.err;
        EXPECT_EQ(run.out, "");
    }
    const ToolRun run = RunProgram(kTool, {"run", kHeronLog});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "(this looks like a captured log: watchdogcdr decode " + kHeronLog))
        << run.err;
}

// What a device keeps by default: the lines of priority info and above of a
// real run, in threadtime. The decoded report must still name every breach,
// where the hung plug-in is stuck and the slow stage, every answer on the
// run's own process; a viewer's trace engine must place them so too.
TEST_F(ToolTest, ADefaultPriorityCaptureStillNamesEveryBreachAndWhereTheHangIs) {
    const ToolRun capture = RunProgram(WATCHDOGCDR_DEFAULT_PRIORITY_RUN, {});
    ASSERT_EQ(capture.status, 0) << capture.out << capture.err;
    EXPECT_FALSE(Has(capture.out, " D ")) << capture.out;
    const std::string log = PathOf("default.log");
    WriteFile(log, capture.out);
    const std::string pid = DigitsAfter(capture.out, "dump begin pid=");
    ASSERT_NE(pid, "") << capture.out;

    const ToolRun text = RunProgram(kTool, {"decode", log});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    const std::string& out = text.out;
    EXPECT_NE(LineWith(out, {"#0", "DefaultPriorityStuckInDecode"}), "") << out;
#if !defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
    // (Under ThreadSanitizer its sleep interceptor, in the program itself,
    // sits above it.)
    EXPECT_NE(LineWith(out, {"=> #", "DefaultPriorityStuckInDecode", "stuck here"}), "") << out;
#endif
    EXPECT_NE(LineWith(out, {"Plugin:Heron-", "plugin", "500 ms (lv2)",
                             "timed out, backtrace dumped, ended after"}),
              "")
        << out;
    EXPECT_NE(LineWith(out, {"BannerSerialize", "postproc", "200 ms (lv1)",
                             "level 1 breach, jank report"}),
              "")
        << out;
    EXPECT_NE(LineWith(out, {"GolemIspDenoise-", "isp", ">=", "3000 ms (lv2)", "sampled"}), "")
        << out;
    EXPECT_NE(LineWith(out, {"Sample of thread ", "for stage GolemIspDenoise-"}), "") << out;
    EXPECT_FALSE(Has(out, "no stage of the library")) << out;

    const ToolRun json = RunProgram(kTool, {"decode", log, "--json", "--trace", PathOf("t.json")});
    EXPECT_EQ(json.status, 0) << json.err;
    size_t stacks = 0;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        if (Has(line, "\"event\":\"stack\"") || Has(line, "\"event\":\"sample\"")) {
            ++stacks;
            EXPECT_TRUE(Has(line, "\"pid\":" + pid + ",")) << line;
        }
    }
    EXPECT_GE(stacks, 2u) << json.out;
    const ToolRun stage =
        RunProgram(kTool, {"decode", log, "--json", "--stage", "GolemIspDenoise"});
    EXPECT_TRUE(Has(stage.out, "\"event\":\"sample\"")) << stage.out;

    const std::string tid = DigitsAfter(out, "Stack of hung thread plugin (tid ");
    ASSERT_NE(tid, "") << out;
    const ToolRun engine = RunProgram(WATCHDOGCDR_TRACE_ENGINE_CHECK,
                                      {WATCHDOGCDR_TRACE_ENGINE_DIR, PathOf("t.json"), pid, tid});
    if (engine.status == 77)
        GTEST_SKIP() << "the trace engine cannot be had: " << engine.out;
    EXPECT_EQ(engine.status, 0) << engine.out << engine.err;
}

// liblog's stderr stamps whole seconds: a 350 ms stage begun and ended within
// one second is a 350 ms slice, and one across a second's edge no longer.
TEST_F(ToolTest, TraceSlicesTakeTheLoggedCostWhereStampsAreCoarser) {
    const std::string head = "camera D 12-23 22:50:";
    std::string log;
    for (const auto& [stage, from, to] :
         {std::tuple<const char*, const char*, const char*>{"GolemTask", "30", "30"},
          {"GolemSubmitCaptureRequest", "31", "32"}}) {
        log += head + from + " 4100 4101 [WatchDogCdr]WatchdogMonitorMap add point " + stage +
               ":1\n" + head + to + " 4100 4101 [WatchDogCdr]CheckTimeCost() name(" + stage +
               "), timeCost = 350 ms  thresholdLv1 = 7000 ms, thresholdLv2 = 3000 ms\n" + head +
               to + " 4100 4101 [WatchDogCdr]WatchdogMonitorMap delete point " + stage + ":2\n";
    }
    WriteFile(PathOf("stderr.log"), log);
    const ToolRun run =
        RunProgram(kTool, {"decode", PathOf("stderr.log"), "--trace", PathOf("trace.json")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string trace = ReadFile(PathOf("trace.json"));
    for (const char* stage : {"GolemTask", "GolemSubmitCaptureRequest"}) {
        const size_t slice = trace.find(std::string("{\"name\":\"") + stage + "\"");
        ASSERT_NE(slice, std::string::npos) << trace;
        EXPECT_EQ(DigitsAfter(trace.substr(slice), "\"dur\":"), "350000") << stage;
    }
    EXPECT_TRUE(Has(trace, "\"stages_left_out\":0")) << trace;
}

// A long log's trace holds the stages its table lists; its metadata and the
// report's last lines say how many others there were and why.
TEST_F(ToolTest, ALongLogsTraceSaysHowManyStagesItLeavesOut) {
    const std::string head = "12-23 22:50:30.000  4100  4101 D camera  : [WatchDogCdr]";
    std::string log;
    for (int i = 0; i < 300; ++i) {
        log += head + "WatchdogMonitorMap add point GolemTask:1\n" + head +
               "CheckTimeCost() name(GolemTask), timeCost = 5 ms  thresholdLv1 = 7000 ms, "
               "thresholdLv2 = 3000 ms\n" +
               head + "WatchdogMonitorMap delete point GolemTask:2\n";
    }
    WriteFile(PathOf("long.log"), log);
    const ToolRun run =
        RunProgram(kTool, {"decode", PathOf("long.log"), "--trace", PathOf("trace.json")});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string trace = ReadFile(PathOf("trace.json"));
    EXPECT_TRUE(Has(trace, "\"stages_in_trace\":0,\"stages_left_out\":300")) << trace;
    EXPECT_TRUE(Has(trace, "\"left_out_because\":")) << trace;
    EXPECT_NE(LineWith(run.out, {"300 stages within their thresholds not listed"}), "") << run.out;
}

TEST_F(ToolTest, HelpAndVersionAnswerWithStatusZero) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"run", "--help"}, {"-h"}}) {
        const ToolRun run = RunProgram(kTool, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("usage: watchdogcdr demo", 0), 0u) << run.out;
    }
    const ToolRun version = RunProgram(kTool, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("watchdogcdr ") + WATCHDOGCDR_VERSION + "\n");
}

}  // namespace
}  // namespace tooltest
