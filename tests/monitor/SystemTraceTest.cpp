// Stages in the system trace, read back from the kernel's own tracefs: the
// slices of each kind on the threads that made them, the instant events of
// breaches and backtrace requests, nothing at all while tracing is off, and
// the same slices as trace-cmd records and reports them.
//
// The tests mount tracefs where it is missing and the machine allows it,
// and skip with the reason otherwise. They share the kernel's one top-level
// buffer (trace_marker writes there), so they run one at a time
// (RESOURCE_LOCK) and only ever read it, picking this process's lines by pid.

#include <FastStage.h>
#include <cutils/properties.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "MonitorFixture.h"
#include "ScratchDirectory.h"
#include "monitor/FastStageWatch.h"
#include "monitor/SystemTrace.h"

namespace monitortest {
namespace {

constexpr char kTraceProperty[] = "vendor.camera.WatchDogCdr.Trace";

// A marker line as the kernel reports it: the writing thread and the text.
struct Marker {
    pid_t tid;
    std::string text;
};

// The directory of a usable tracefs, or nullopt with `reason` set.
std::optional<std::string> Tracefs(std::string* reason) {
    for (const char* dir : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        if (access((std::string(dir) + "/trace_marker").c_str(), W_OK) == 0)
            return std::string(dir);
    }
    if (mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr) != 0) {
        *reason = std::string("tracefs is not mounted and cannot be: ") + std::strerror(errno);
        return std::nullopt;
    }
    return std::string("/sys/kernel/tracing");
}

class SystemTraceTest : public MonitorTest {
  protected:
    void SetUp() override {
        std::string reason;
        const std::optional<std::string> dir = Tracefs(&reason);
        if (!dir)
            GTEST_SKIP() << reason;
        tracefs = *dir;
        std::ofstream on(tracefs + "/tracing_on");
        on << "1";
        on.flush();
        if (!on)
            GTEST_SKIP() << "cannot turn tracing on in " << tracefs;
        MonitorTest::SetUp();
        cdr::SetFastStageMonitorForTesting(monitor.get());
    }
    void TearDown() override {
        cdr::SetFastStageMonitorForTesting(nullptr);
        property_set(kTraceProperty, "");
        cdr::RefreshSystemTrace();
    }

    void SetTracing(bool on) {
        ASSERT_EQ(property_set(kTraceProperty, on ? "true" : "false"), 0);
        cdr::RefreshSystemTrace();
        ASSERT_EQ(cdr::SystemTraceOn(), on);
    }

    // This process's markers in the buffer, in order.
    std::vector<Marker> Markers() const {
        return MarkersIn(std::ifstream(tracefs + "/trace"), "tracing_mark_write: ");
    }

    // Lines "<comm>-<tid> [cpu] ... <tag><text>" whose text is one of ours.
    static std::vector<Marker> MarkersIn(std::istream&& in, const std::string& tag) {
        const std::string ours = "|" + std::to_string(getpid());
        static const std::regex task(R"(-(\d+)\s+\[\d+\])");
        std::vector<Marker> markers;
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(tag);
            std::smatch match;
            if (at == std::string::npos || !std::regex_search(line, match, task))
                continue;
            std::string text = line.substr(at + tag.size());
            if (text.compare(1, ours.size(), ours) != 0)
                continue;
            markers.push_back({static_cast<pid_t>(std::stol(match[1])), std::move(text)});
        }
        return markers;
    }

    // The index of the first marker from `from` on with this text (and
    // thread, unless 0); -1 when there is none.
    static long Find(const std::vector<Marker>& markers, const std::string& text, pid_t tid = 0,
                     long from = 0) {
        for (size_t i = static_cast<size_t>(from); i < markers.size(); ++i) {
            if (markers[i].text == text && (tid == 0 || markers[i].tid == tid))
                return static_cast<long>(i);
        }
        return -1;
    }

    static std::string Pid() { return std::to_string(getpid()); }

    // The markers, one a line, for a failure's message.
    static std::string Described(const std::vector<Marker>& markers) {
        std::string text = std::to_string(markers.size()) + " markers of this process:";
        for (const Marker& marker : markers)
            text += "\n  " + std::to_string(marker.tid) + ": " + marker.text;
        return text;
    }

    std::string tracefs;
};

TEST_F(SystemTraceTest, EveryKindOfStageIsASliceOnItsThreadAndBreachesAreInstants) {
    StopWorker();
    SetTracing(true);
    const std::string tag = "T" + Pid();
    const cdr::StageKey fast = cdr::RegisterStage("Fast" + tag, 60000);
    // BannerSerialize's level 1 (200 ms) asks for a jank report.
    const cdr::StageKey jank = cdr::RegisterStage("BannerSerialize", 60000);
    pid_t client = 0;
    std::thread([&] {
        client = gettid();
        {
            cdr::FastStage stage(fast);
            monitor->SetWatchDogPoint("Pair" + tag, cdr::WATCHDOG_BEGIN, 60000, true);
            monitor->SetWatchDogPoint("Pair" + tag, cdr::WATCHDOG_END, 0, true);
        }
        cdr::FastStage slow(jank);
        std::this_thread::sleep_for(220ms);
    }).join();
    // Begun on this thread, ended on another: an asynchronous slice.
    monitor->SetWatchDogPoint("Async" + tag, cdr::WATCHDOG_BEGIN, 60000, false);
    pid_t ender = 0;
    std::thread([&] {
        ender = gettid();
        monitor->SetWatchDogPoint("Async" + tag, cdr::WATCHDOG_END, 0, false);
    }).join();
    // A time-out of 0 breaches level 2 at its end: a backtrace request.
    monitor->SetWatchDogPoint("Dump" + tag, cdr::WATCHDOG_BEGIN, 0, true);
    monitor->SetWatchDogPoint("Dump" + tag, cdr::WATCHDOG_END, 0, true);

    const std::vector<Marker> markers = Markers();
    const std::string p = Pid();
    const std::string client_ = std::to_string(client);
    const long fastBegin = Find(markers, "B|" + p + "|Fast" + tag, client);
    ASSERT_GE(fastBegin, 0) << Described(markers);
    const long pairBegin = Find(markers, "B|" + p + "|Pair" + tag + "-" + client_, client);
    EXPECT_GT(pairBegin, fastBegin);
    const long pairEnd = Find(markers, "E|" + p, client, pairBegin);
    EXPECT_GT(pairEnd, pairBegin);
    EXPECT_GT(Find(markers, "E|" + p, client, pairEnd + 1), pairEnd);  // the fast stage's

    const long breach = Find(markers, "I|" + p + "|breach lv1 BannerSerialize-" + client_, client);
    EXPECT_GE(breach, 0);

    std::smatch async;
    long asyncBegin = -1;
    for (size_t i = 0; i < markers.size() && asyncBegin < 0; ++i) {
        if (std::regex_match(markers[i].text, async,
                             std::regex("S\\|" + p + "\\|Async" + tag + "\\|(\\d+)"))) {
            EXPECT_EQ(markers[i].tid, gettid());
            asyncBegin = static_cast<long>(i);
        }
    }
    ASSERT_GE(asyncBegin, 0);
    EXPECT_GT(Find(markers, "F|" + p + "|Async" + tag + "|" + async[1].str(), ender), asyncBegin);

    const std::string dump = "Dump" + tag + "-" + std::to_string(gettid());
    EXPECT_GE(Find(markers, "I|" + p + "|breach lv2 " + dump), 0);
    const std::string timer = "wdc-default-" + dump + "-tid" + std::to_string(gettid());
    EXPECT_GE(Find(markers, "I|" + p + "|backtrace request " + timer), 0);
    // The timer fires a second later, once the service has dumped.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (Find(Markers(), "I|" + p + "|backtrace timer fired " + timer) < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_GE(Find(Markers(), "I|" + p + "|backtrace timer fired " + timer), 0)
        << Described(Markers());
}

TEST_F(SystemTraceTest, ANameLongerThanALineIsCutToFitAndItsSliceStillEnds) {
    SetTracing(true);
    const std::string name = "Long" + Pid() + std::string(4 * cdr::kTraceLineMax, 'x');
    { cdr::FastStage stage(cdr::RegisterStage(name, 60000)); }
    monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, 60000, false);
    monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);

    const std::vector<Marker> markers = Markers();
    const std::string begin = "B|" + Pid() + "|Long" + Pid() + "xxx";
    long found = -1;
    for (size_t i = 0; i < markers.size(); ++i) {
        const std::string& text = markers[i].text;
        EXPECT_LE(text.size(), cdr::kTraceLineMax) << text.substr(0, 40);
        if (found < 0 && text.rfind(begin, 0) == 0)
            found = static_cast<long>(i);
    }
    ASSERT_GE(found, 0) << Described(markers);
    EXPECT_GT(Find(markers, "E|" + Pid(), gettid(), found), found);
    // The asynchronous pair keeps its cookie after the cut name.
    size_t cut = 0;
    for (const Marker& marker : markers) {
        if ((marker.text[0] == 'S' || marker.text[0] == 'F') &&
            std::regex_search(marker.text, std::regex("x\\|\\d+$")))
            ++cut;
    }
    EXPECT_EQ(cut, 2u) << Described(markers);
}

TEST_F(SystemTraceTest, TracingOffWritesNothing) {
    SetTracing(false);
    {
        cdr::FastStage stage(cdr::RegisterStage("Off" + Pid(), 60000));
        monitor->SetWatchDogPoint("OffPair", cdr::WATCHDOG_BEGIN, 60000, true);
        monitor->SetWatchDogPoint("OffPair", cdr::WATCHDOG_END, 0, true);
        monitor->SetWatchDogPoint("OffAsync", cdr::WATCHDOG_BEGIN, 60000, false);
        monitor->SetWatchDogPoint("OffAsync", cdr::WATCHDOG_END, 0, false);
    }
    EXPECT_TRUE(Markers().empty());
}

// trace-cmd record needs /proc/sys/kernel/ftrace_enabled writable, which a
// container may not give; there the stages are marked again and read with
// trace-cmd extract, which takes what the buffer holds into the same file.
TEST_F(SystemTraceTest, TraceCmdRecordsTheSlicesWithTheirNamesAndThreads) {
    if (std::system("command -v trace-cmd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "trace-cmd is not installed";
    SetTracing(true);
    const testsupport::ScratchDirectory scratch;
    const std::string data = scratch.PathOf("trace.dat");
    const std::string name = "Cmd" + Pid();
    const cdr::StageKey key = cdr::RegisterStage(name, 60000);

    // Stages all through the recording, so that some fall after it starts.
    pid_t marker = 0;
    auto markWhile = [&](const std::string& command) {
        std::atomic<bool> done{false};
        std::thread marking([&] {
            marker = gettid();
            while (!done) {
                cdr::FastStage stage(key);
                std::this_thread::sleep_for(5ms);
            }
        });
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        done = true;
        marking.join();
        return status;
    };
    if (markWhile("trace-cmd record -p nop -o " + data + " sleep 2") != 0) {
        std::ofstream(tracefs + "/tracing_on") << "1";  // as the failed record left it
        std::cout << "trace-cmd record cannot run here; trace-cmd extract instead\n";
        ASSERT_EQ(markWhile("sleep 0.2; trace-cmd extract -o " + data), 0);
    }

    const std::string report = "trace-cmd report -i " + data + " 2>/dev/null";
    FILE* pipe = popen(report.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::stringstream text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.write(buffer, static_cast<std::streamsize>(n));
    ASSERT_EQ(pclose(pipe), 0) << report;

    const std::vector<Marker> markers = MarkersIn(std::move(text), "tracing_mark_write: ");
    const long begin = Find(markers, "B|" + Pid() + "|" + name, marker);
    ASSERT_GE(begin, 0) << "no slice of " << name << " in the report";
    EXPECT_GT(Find(markers, "E|" + Pid(), marker, begin), begin);
}

}  // namespace
}  // namespace monitortest
