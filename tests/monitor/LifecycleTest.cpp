#include <cutils/properties.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ForkedChild.h"
#include "MonitorFixture.h"
#include "Sanitizers.h"
#include "ScratchDirectory.h"

namespace monitortest {
namespace {

// Runs the test in a fresh directory, holding "watchdogcdr_config.xml" when
// `xml` is not null, so that the monitor reads that file.
class ConfigDirectory {
  public:
    explicit ConfigDirectory(const char* xml) {
        if (xml != nullptr)
            std::ofstream(mDir.PathOf("watchdogcdr_config.xml")) << xml;
        EXPECT_EQ(chdir(mDir.path().c_str()), 0);
    }
    ~ConfigDirectory() { EXPECT_EQ(chdir("/"), 0); }

  private:
    testsupport::ScratchDirectory mDir{"lifecycle"};
};

const char kStagesXml[] = R"(<Config LoopPeriodInMs="20">
  <Stage StageName="GolemTask" lv1="100" lv2="4000" lv3="1"/>
  <Stage StageName="Plugin:Heron" lv1="100" lv2="1500" lv3="1"/>
</Config>)";
const char kEmptyXml[] = R"(<Config LoopPeriodInMs="20"/>)";

TEST(SingletonTest, ConcurrentFirstCallsShareOneMonitor) {
    ConfigDirectory dir(nullptr);
    testsupport::LogCapture log;
    std::vector<std::shared_ptr<cdr::WatchDogCdr>> seen(32);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = cdr::WatchDogCdr::GetInstance(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& monitor : seen)
        EXPECT_EQ(monitor, seen.front());
    EXPECT_EQ(log.Count("[WatchDogCdr]enter WatchDogCdr()"), 1u);
    EXPECT_EQ(log.Count("[WatchDogCdr]enter Run()"), 1u);
    EXPECT_EQ(log.Count("[WatchDogCdr]Failed to load XML file:watchdogcdr_config.xml"), 1u);
    EXPECT_EQ(cdr::WatchDogCdr::GetInstance(), seen.front());
}

struct PropertyCase {
    const char* label;
    const char* property;  // nullptr: unset
    const char* xml;
    const char* line;
    std::map<std::string, int32_t> thresholds;
};

void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << c.label;
}

class ConfigPropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ConfigPropertyTest, PropertyDecidesWhetherLevel2ValuesAreApplied) {
    const PropertyCase& c = GetParam();
    ConfigDirectory dir(c.xml);
    if (c.property != nullptr)
        property_set("vendor.camera.WatchDogCdr.ConfigEnable", c.property);
    testsupport::LogCapture log;
    auto monitor = cdr::WatchDogCdr::GetInstance();
    bool lineAtError = false;
    for (const auto& line : log.Lines()) {
        if (line.text == c.line)
            lineAtError = line.priority == ANDROID_LOG_ERROR;
    }
    EXPECT_TRUE(lineAtError) << c.line;
    EXPECT_TRUE(log.Contains("[WatchDogCdr]success to load XML file:watchdogcdr_config.xml"));
    pthread_mutex_lock(&monitor->m_mutex);
    EXPECT_EQ(monitor->m_timeoutThresholdMap, c.thresholds);
    EXPECT_EQ(monitor->m_loopPeriodInMs, 500);
    pthread_mutex_unlock(&monitor->m_mutex);
}

const std::map<std::string, int32_t> kConfigured = {{"GolemTask", 4000}, {"Plugin:Heron", 1500}};
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPropertyTest,
    ::testing::Values(
        PropertyCase{"Unset", nullptr, kStagesXml, "[WatchDogCdr]watchdogconfig is unabled", {}},
        PropertyCase{"False", "false", kStagesXml, "[WatchDogCdr]watchdogconfig is unabled", {}},
        PropertyCase{"True", "true", kStagesXml, "[WatchDogCdr]watchdogconfig is enabled",
                     kConfigured},
        PropertyCase{
            "TrueWithEmptyFile", "true", kEmptyXml, "[WatchDogCdr]watchdogconfig is enabled", {}}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.label; });

TEST(SingletonTest, BeginMarkReplacesAConfiguredTimeOut) {
    ConfigDirectory dir(kStagesXml);
    property_set("vendor.camera.WatchDogCdr.ConfigEnable", "1");
    auto monitor = cdr::WatchDogCdr::GetInstance();
    monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 777, false);
    pthread_mutex_lock(&monitor->m_mutex);
    EXPECT_EQ(monitor->m_timeoutThresholdMap.at("GolemTask"), 777);
    EXPECT_EQ(monitor->m_timeoutThresholdMap.at("Plugin:Heron"), 1500);
    pthread_mutex_unlock(&monitor->m_mutex);
    monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, false);
}

bool StageIsOpen(cdr::WatchDogCdr& monitor, const std::string& name) {
    pthread_mutex_lock(&monitor.m_mutex);
    const bool open = monitor.m_watchdogMonitorMap.count(name) != 0;
    pthread_mutex_unlock(&monitor.m_mutex);
    return open;
}

// The child of fork() has the forking thread alone, and the worker is not
// among it. The child's stages are still scanned, the parent's go on, and
// the child's exit, whose teardown stops the worker, still ends.
TEST(SingletonTest, AForkedChildScansItsStagesAndExits) {
    if (testsupport::kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    using namespace std::chrono_literals;
    ConfigDirectory dir(nullptr);
    property_set("debug.brindle.dump_enable", "false");
    auto monitor = cdr::WatchDogCdr::GetInstance();
    monitor->SetWatchDogPoint("ParentStage", cdr::WATCHDOG_BEGIN, 60000, false);

    const pid_t child = fork();
    if (child == 0) {
        // Exit codes name the check that failed.
        monitor->SetWatchDogPoint("ChildStage", cdr::WATCHDOG_BEGIN, 1, false);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (StageIsOpen(*monitor, "ChildStage")) {
            if (std::chrono::steady_clock::now() > deadline)
                std::_Exit(2);  // never scanned
            std::this_thread::sleep_for(10ms);
        }
        monitor.reset();
        std::exit(0);  // the holder's teardown: the last owner stops the worker
    }
    ASSERT_GT(child, 0);
    const int status = testsupport::WaitForChild(child, std::chrono::steady_clock::now() + 30s);
    ASSERT_NE(status, -1) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(StageIsOpen(*monitor, "ParentStage"));
    monitor->SetWatchDogPoint("ParentStage", cdr::WATCHDOG_END, 0, false);
    EXPECT_FALSE(StageIsOpen(*monitor, "ParentStage"));
}

}  // namespace
}  // namespace monitortest
