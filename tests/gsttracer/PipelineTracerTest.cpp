// The tracer in real pipelines, run by gst-launch-1.0 (or by a program of
// two pipelines) as a user would, with the log read back from stderr and
// through `watchdogcdr decode`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDirectory.h"
#include "tests/tools/ToolProcess.h"

namespace gsttracertest {
namespace {

using tooltest::RunProgram;
using tooltest::ToolRun;

// The first `name` on PATH, or empty.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The thread id of the stage `name` in the first timer armed for it; 0 when none.
std::string ThreadOfTimer(const std::string& log, const std::string& name) {
    std::smatch found;
    const std::regex timer("start id=\\d+ name=wdc-default-" +
                           std::regex_replace(name, std::regex("[.]"), "\\.") +
                           "-(\\d+)-tid(\\d+) ");
    return std::regex_search(log, found, timer) ? found[2].str() : "";
}

// Runs the tracer in the programs of a test: in this process's
// environment, which they inherit, with GStreamer's variables set here.
class PipelineTracerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scratch registry keeps the user's own out of it, and theirs
        // out of ours.
        setenv("GST_PLUGIN_PATH", WATCHDOGCDR_GST_TRACER_DIR ":" WATCHDOGCDR_GST_TEST_PLUGIN_DIR,
               1);
        setenv("GST_REGISTRY", scratch.PathOf("registry.bin").c_str(), 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        unsetenv("GST_DEBUG");
        // GStreamer keeps its plug-ins, types and registry until the
        // process exits: no leak check of the programs it runs in.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }

    static void SetTracer(const std::string& params) {
        setenv("GST_TRACERS", ("watchdogcdr(" + params + ")").c_str(), 1);
    }

    // gst-launch-1.0 takes each word of the description as an argument.
    ToolRun Launch(const std::string& params, const std::string& pipeline) const {
        std::vector<std::string> args = {"-q"};
        std::stringstream words(pipeline);
        for (std::string word; words >> word;)
            args.push_back(word);
        SetTracer(params);
        return RunProgram(launch, args, scratch.path().string());
    }

    // The dump's first thread line after its begin line.
    static std::string FirstDumpedThread(const std::string& log) {
        const size_t begin = log.find("dump begin ");
        if (begin == std::string::npos)
            return "";
        const std::vector<std::string> threads = LinesWith(log.substr(begin), "dump thread ");
        return threads.empty() ? "" : threads.front();
    }

    testsupport::ScratchDirectory scratch{"gsttracer"};
    std::string launch;
};

// The tests that run gst-launch-1.0.
class LaunchedPipelineTest : public PipelineTracerTest {
  protected:
    void SetUp() override {
        PipelineTracerTest::SetUp();
        if (std::string(WATCHDOGCDR_SANITIZE).size() > 0)
            GTEST_SKIP() << "a sanitized plug-in cannot be loaded by gst-launch-1.0, which is not";
        launch = FindProgram("gst-launch-1.0");
        if (launch.empty())
            GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian: gstreamer1.0-tools)";
    }
};

TEST_F(LaunchedPipelineTest, ACleanRunReportsNothing) {
    const ToolRun run = Launch("timeout-ms=2000",
                               "fakesrc num-buffers=2000 ! identity ! queue ! identity ! fakesink");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* report : {"start id=", "sample ", "exceed", "still open", "ended after",
                               "#ARG1:", "WARNING", "RegisterStage"})
        EXPECT_FALSE(Has(run.err, report)) << report << " in\n" << run.err;
}

TEST_F(LaunchedPipelineTest, AnElementThatSleepsPastItsTimeOutIsDumpedWithItsStreamingThreadFirst) {
    const ToolRun run = Launch("timeout-ms=500",
                               "fakesrc name=camera num-buffers=2 ! identity sleep-time=1500000 ! "
                               "fakesink");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tid = ThreadOfTimer(run.err, "gst:identity0.sink");
    ASSERT_FALSE(tid.empty()) << run.err;
    const std::string stage = "gst:identity0.sink-" + tid;
    // Sampled at half the time-out, while identity sleeps in its chain function.
    const std::vector<std::string> samples =
        LinesWith(run.err, "sample begin tid=" + tid + " label=stage " + stage);
    EXPECT_FALSE(samples.empty()) << run.err;
    EXPECT_TRUE(Has(run.err, "function=g_usleep")) << run.err;
    // The streaming thread is dumped first, under the name GStreamer gave it.
    EXPECT_TRUE(Has(FirstDumpedThread(run.err),
                    "dump thread tid=" + tid + " state=S focus=1 name=camera:src"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "stage " + stage + " ended after")) << run.err;
    // No other element nor any change of state was slow.
    for (const std::string& timer : LinesWith(run.err, "start id="))
        EXPECT_TRUE(Has(timer, stage)) << timer;

    // What decode makes of it: the stage, the thread's name, its stack.
    tooltest::WriteFile(scratch.PathOf("run.log"), run.err);
    const ToolRun decoded = RunProgram(WATCHDOGCDR_TOOL, {"decode", scratch.PathOf("run.log")});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(Has(decoded.out, "Stack of hung thread camera:src (tid " + tid + ")"))
        << decoded.out;
    EXPECT_TRUE(Has(decoded.out, "for stage " + stage)) << decoded.out;
    EXPECT_TRUE(Has(decoded.out, "g_usleep")) << decoded.out;
    EXPECT_TRUE(Has(decoded.out, "gst_pad_push")) << decoded.out;
}

TEST_F(LaunchedPipelineTest, AnElementsOwnTimeOutReplacesTheDefault) {
    struct Case {
        const char* params;
        bool firstReported;
        bool secondReported;
    };
    const Case cases[] = {
        {"timeout-ms=60000", false, false},
        {"timeout-ms=60000,element-timeouts=\"second:300\"", false, true},
        {"timeout-ms=300,element-timeouts=\"first:60000,second:60000\"", false, false},
        {"timeout-ms=60000,element-timeouts=\"second:60000,first:300\"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // first's push holds second's, nested on the same thread. Each
        // sleeps long enough past 300 ms for a scan to find it open.
        const ToolRun run =
            Launch(c.params,
                   "fakesrc num-buffers=1 ! identity name=first sleep-time=1200000 ! "
                   "identity name=second sleep-time=1200000 ! fakesink");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(Has(run.err, "WARNING")) << run.err;
        EXPECT_EQ(!ThreadOfTimer(run.err, "gst:first.sink").empty(), c.firstReported) << run.err;
        EXPECT_EQ(!ThreadOfTimer(run.err, "gst:second.sink").empty(), c.secondReported) << run.err;
    }
}

TEST_F(LaunchedPipelineTest, BadParametersAreNamedAndTheRestTakesEffect) {
    const ToolRun run = Launch("timeout-ms=300,bogus=1,element-timeouts=\"first:x\"",
                               "fakesrc num-buffers=1 ! identity name=first sleep-time=1200000 ! "
                               "fakesink");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "unknown parameter 'bogus'")) << run.err;
    EXPECT_TRUE(Has(run.err, "'first:x' is not element:milliseconds")) << run.err;
    EXPECT_FALSE(ThreadOfTimer(run.err, "gst:first.sink").empty()) << run.err;
}

TEST_F(LaunchedPipelineTest, AChangeOfStateThatBlocksIsAStage) {
    const ToolRun run = Launch(
        "timeout-ms=400", "fakesrc num-buffers=1 ! fakesink wdcstall name=device stall-ms=3000");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tid = ThreadOfTimer(run.err, "gst:device.change_state");
    ASSERT_FALSE(tid.empty()) << run.err;
    // gst-launch changes the states from its main thread.
    EXPECT_TRUE(Has(run.err, "dump begin pid=" + tid + " ")) << run.err;
    EXPECT_TRUE(
        Has(FirstDumpedThread(run.err), "tid=" + tid + " state=S focus=1 name=gst-launch-1.0"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "function=WdcStallWaitForTheDevice")) << run.err;
    EXPECT_TRUE(Has(run.err, "stage gst:device.change_state-" + tid + " ended after")) << run.err;
}

TEST_F(PipelineTracerTest, TwoPipelinesInOneProcessKeepTheirStagesApart) {
    // Both have an element named "filter": the stage name is shared, the
    // threads are not, and only the stuck one's is reported.
    if (std::string(WATCHDOGCDR_SANITIZE).find("thread") != std::string::npos)
        GTEST_SKIP() << "GLib's locks are futexes that ThreadSanitizer does not see, so it "
                        "reports GStreamer's own memory";
    SetTracer("timeout-ms=500");
    const ToolRun run = RunProgram(
        WATCHDOGCDR_TWO_PIPELINES,
        {"fakesrc name=busy num-buffers=100 ! identity name=filter sleep-time=20000 ! fakesink",
         "fakesrc name=stuck num-buffers=1 ! identity name=filter sleep-time=1500000 ! fakesink"},
        scratch.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> timers = LinesWith(run.err, "start id=");
    ASSERT_EQ(timers.size(), 1u) << run.err;
    const std::string tid = ThreadOfTimer(run.err, "gst:filter.sink");
    ASSERT_FALSE(tid.empty()) << run.err;
    EXPECT_TRUE(Has(FirstDumpedThread(run.err), "tid=" + tid + " state=S focus=1 name=stuck:src"))
        << run.err;
    const std::vector<std::string> ends = LinesWith(run.err, "ended after");
    ASSERT_EQ(ends.size(), 1u) << run.err;
    EXPECT_TRUE(Has(ends[0], "stage gst:filter.sink-" + tid + " ended after")) << run.err;
}

}  // namespace
}  // namespace gsttracertest
