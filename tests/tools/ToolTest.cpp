// The watchdogcdr program end to end, run as a user runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchDirectory.h"
#include "ToolProcess.h"

namespace tooltest {
namespace {

const std::string kTool = WATCHDOGCDR_TOOL;
const std::string kChecker = WATCHDOGCDR_TOOL_CHECKER;
const std::string kExamples = WATCHDOGCDR_EXAMPLES;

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

    // Events print as they happen: the table and the verdict come last.
    EXPECT_LT(PositionOf(out, "JANK"), PositionOf(out, "TIMED OUT"));
    EXPECT_LT(PositionOf(out, "TIMED OUT"), PositionOf(out, "FIRED"));
    EXPECT_LT(PositionOf(out, "FIRED"), PositionOf(out, stuck));
    EXPECT_LT(PositionOf(out, stuck), PositionOf(out, "  stage "));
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
