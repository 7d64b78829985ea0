// The library relies on liblog dropping lines below the minimum priority
// before they reach the logger.
#include <android/log.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace {

TEST(LogTest, LoggerReceivesExactlyTheLinesAtOrAboveTheMinimum) {
    for (int minimum : {ANDROID_LOG_DEBUG, ANDROID_LOG_INFO, ANDROID_LOG_ERROR}) {
        testsupport::LogCapture log(minimum);
        for (int priority : {ANDROID_LOG_VERBOSE, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO,
                             ANDROID_LOG_WARN, ANDROID_LOG_ERROR}) {
            __android_log_print(priority, "logtest", "line at %d", priority);
        }
        std::vector<int> seen;
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.tag, "logtest");
            EXPECT_EQ(line.text, "line at " + std::to_string(line.priority));
            seen.push_back(line.priority);
        }
        std::vector<int> expected;
        for (int p = minimum; p <= ANDROID_LOG_ERROR; ++p)
            expected.push_back(p);
        EXPECT_EQ(seen, expected) << "minimum " << minimum;
    }
}

}  // namespace
