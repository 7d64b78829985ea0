// Stage names a client may pass from anywhere: a megabyte long, every byte
// but NUL, printf sequences, nothing but dashes. Each must open and close
// like any other stage, and reach the log, the jank report and the timer
// name as text: a "%n" taken as a format would write through a stray pointer.

#include <WatchDogCdr.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "QuietExit.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kLongTimeoutMs = 60000;
// Lines are cut at about a kilobyte by liblog; this much of a name must show.
constexpr size_t kShownBytes = 200;

struct HostileName {
    const char* label;
    std::string name;
};

std::string EveryByteButNul() {
    std::string bytes;
    for (int byte = 1; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

const HostileName kNames[] = {
    {"Megabyte", std::string(1 << 20, 'm')},
    {"EveryByteButNul", EveryByteButNul()},
    {"FormatSequences", "%s%n%x%p%s%n%.9999d"},
    {"OneDash", "-"},
    {"OnlyDashes", "-----"},
    {"FormatAfterDash", "-%n%s"},
};

std::string Shown(const std::string& text) {
    return text.substr(0, kShownBytes);
}

class ReliabilityHostileNameTest : public ::testing::Test {
  protected:
    void SetUp() override { monitor = cdr::WatchDogCdr::GetInstance(); }
    void TearDown() override { QuietLibraryLinesBeforeExit(); }

    bool IsOpen(const std::string& fullName) {
        pthread_mutex_lock(&monitor->m_mutex);
        const bool open = monitor->m_watchdogMonitorMap.count(fullName) != 0;
        pthread_mutex_unlock(&monitor->m_mutex);
        return open;
    }

    bool WaitForLine(const std::string& tag, const std::string& fragment) {
        return log.WaitFor(
            [&](const testsupport::LogLine& line) {
                return line.tag == tag && line.text.find(fragment) != std::string::npos;
            },
            10s);
    }

    testsupport::LogCapture log{ANDROID_LOG_DEBUG};
    std::shared_ptr<cdr::WatchDogCdr> monitor;
};

std::string WithThreadId(const std::string& name) {
    return name + "-" + std::to_string(gettid());
}

TEST_F(ReliabilityHostileNameTest, StagesOpenAndCloseAndTheirNamesAreLoggedAsText) {
    for (const HostileName& hostile : kNames) {
        for (const bool appendTid : {false, true}) {
            const std::string full = appendTid ? WithThreadId(hostile.name) : hostile.name;
            monitor->SetWatchDogPoint(hostile.name, cdr::WATCHDOG_BEGIN, kLongTimeoutMs, appendTid);
            EXPECT_TRUE(IsOpen(full)) << hostile.label;
            monitor->SetWatchDogPoint(hostile.name, cdr::WATCHDOG_END, 0, appendTid);
            EXPECT_FALSE(IsOpen(full)) << hostile.label;
            EXPECT_TRUE(log.Contains("[WatchDogCdr]WatchdogMonitorMap delete point " + Shown(full)))
                << hostile.label;
        }
    }
    EXPECT_TRUE(log.Contains("[WatchDogCdr]SetWatchDogPoint [watched name:%s%n%x%p%s%n%.9999d]"));
}

// A level-2 breach at the end mark becomes a backtrace request whose timer
// name carries the stage name; a name without a base name ("-...") has no
// row in any table and gets the defaults.
TEST_F(ReliabilityHostileNameTest, BacktraceTimerNamesCarryTheNamesAsText) {
    for (const HostileName& hostile : kNames) {
        monitor->SetWatchDogPoint(hostile.name, cdr::WATCHDOG_BEGIN, 0, true);
        monitor->SetWatchDogPoint(hostile.name, cdr::WATCHDOG_END, 0, true);
        EXPECT_TRUE(WaitForLine("brindle", "name=wdc-default-" + Shown(WithThreadId(hostile.name))))
            << hostile.label;
    }
}

// Held past 200 ms, a "BannerSerialize" stage breaches level 1 and its flag
// asks for a jank report, whose line carries the full name.
TEST_F(ReliabilityHostileNameTest, JankReportsCarryTheNamesAsText) {
    for (const HostileName& hostile : kNames) {
        monitor->SetWatchDogPoint("BannerSerialize-" + hostile.name, cdr::WATCHDOG_BEGIN,
                                  kLongTimeoutMs, false);
    }
    std::this_thread::sleep_for(230ms);
    for (const HostileName& hostile : kNames) {
        const std::string full = "BannerSerialize-" + hostile.name;
        monitor->SetWatchDogPoint(full, cdr::WATCHDOG_END, 0, false);
        EXPECT_TRUE(WaitForLine("tarnlog", "#ARG1:<" + Shown(full))) << hostile.label;
    }
}

TEST_F(ReliabilityHostileNameTest, TheScanDropsTheStagesAndLogsTheirNamesAsText) {
    for (const HostileName& hostile : kNames)
        monitor->SetWatchDogPoint(hostile.name, cdr::WATCHDOG_BEGIN, 1, false);
    for (const HostileName& hostile : kNames) {
        EXPECT_TRUE(log.WaitForText("CheckTimeCostLoop() error: name(" + Shown(hostile.name), 10s))
            << hostile.label;
        EXPECT_FALSE(IsOpen(hostile.name)) << hostile.label;
    }
}

}  // namespace
}  // namespace reliability
