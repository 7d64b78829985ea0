#include <tarnlog.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace {

TEST(TarnlogTest, JankReportIsOneInfoLineUnderItsTag) {
    testsupport::LogCapture log;
    EXPECT_EQ(__tarnlog_jank_print(3, 474, "#ARG1:<GolemTask>#ARG2:<9000>"), 0);
    // Format sequences in the report are text, not a format.
    EXPECT_EQ(__tarnlog_jank_print(3, 474, "#ARG1:<%s%n>#ARG2:<1>"), 0);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "tarnlog");
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].text, "jank 3 474 #ARG1:<GolemTask>#ARG2:<9000>");
    EXPECT_EQ(lines[1].text, "jank 3 474 #ARG1:<%s%n>#ARG2:<1>");
}

TEST(TarnlogTest, NullLineIsRefused) {
    testsupport::LogCapture log;
    EXPECT_LT(__tarnlog_jank_print(3, 474, nullptr), 0);
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
