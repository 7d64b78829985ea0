// A monitor built directly (not the process-wide one), with the log captured
// at debug priority. Tests that drive evaluation and scans by hand stop the
// worker first, so that nothing but the test touches the monitor's state.

#ifndef WATCHDOGCDR_TESTS_MONITOR_MONITORFIXTURE_H
#define WATCHDOGCDR_TESTS_MONITOR_MONITORFIXTURE_H

#include <WatchDogCdr.h>
#include <gtest/gtest.h>
#include <utils/Timers.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace monitortest {

using namespace std::chrono_literals;

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override { monitor = std::make_shared<cdr::WatchDogCdr>(); }

    // Runs `body` with the monitor's lock held, as the monitor's own callers
    // do: what it decides to write or start is carried out after the release.
    template <typename F>
    auto Locked(F body) {
        struct Unlock {
            cdr::WatchDogCdr* m;
            ~Unlock() { m->UnlockMonitor(); }
        };
        monitor->LockMonitor(true);
        Unlock unlock{monitor.get()};
        return body();
    }

    // Ends the worker the way the destructor does, and waits until it has left.
    void StopWorker() {
        Locked([&] {
            monitor->m_dogExit = true;
            pthread_cond_broadcast(&monitor->m_cond);
        });
        ASSERT_TRUE(log.WaitForText("[WatchDogCdr]m_dogExit", 5s));
        log.Clear();
    }

    // Opens a stage as if its begin mark had come `ago` earlier.
    void OpenStageSince(const std::string& name, std::chrono::milliseconds ago, int32_t timeoutMs) {
        Locked([&] {
            monitor->m_timeoutThresholdMap[name] = timeoutMs;
            monitor->m_watchdogMonitorMap[name] =
                systemTime(SYSTEM_TIME_MONOTONIC) -
                std::chrono::duration_cast<std::chrono::nanoseconds>(ago).count();
        });
    }

    // Texts of the monitor's own lines (those of the other components carry a tag).
    std::vector<std::string> MonitorTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : log.Lines()) {
            if (line.tag != "brindleDog" && line.tag != "brindle" && line.tag != "tarnlog" &&
                line.tag != "WatchDogCdrConfig") {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    testsupport::LogCapture log{ANDROID_LOG_DEBUG};
    std::shared_ptr<cdr::WatchDogCdr> monitor;
};

}  // namespace monitortest

#endif  // WATCHDOGCDR_TESTS_MONITOR_MONITORFIXTURE_H
