// A stage whose every end mark breaches (a time-out of 0, or an "lv2" of 0 in
// the configuration) marked in a tight loop: each breach asks for a backtrace,
// and each request holds a thread for three seconds, even when the registry
// refuses it because its timer name is still armed. The host's threads (and
// the system's process ids) must not be used up by the library.

#include <WatchDogCdr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "QuietExit.h"

namespace reliability {
namespace {

constexpr int kBreaches = 500;
// Room for the library's own bound on backtrace threads, far below one per breach.
constexpr int kThreadBound = 100;

int ThreadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

TEST(ReliabilityBreachStormTest, BacktraceThreadsStayFewUnderABreachStorm) {
    __android_log_set_minimum_priority(ANDROID_LOG_INFO);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    const int before = ThreadsOfThisProcess();
    int peak = before;
    for (int i = 0; i < kBreaches; ++i) {
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 0, false);
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, false);
        peak = std::max(peak, ThreadsOfThisProcess());
    }
    EXPECT_LT(peak - before, kThreadBound);
    QuietLibraryLinesBeforeExit();
}

}  // namespace
}  // namespace reliability
