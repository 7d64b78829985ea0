#include <StageListener.h>
#include <WatchDogCdr.h>
#include <gtest/gtest.h>
#include <stage_listener.h>
#include <unistd.h>

#include <thread>

#include "CListener.h"

namespace {

using namespace std::chrono_literals;

TEST(CListenerTest, HearsAJankReportWithItsNotesAndArgument) {
    int tag = 0;
    const int id = c_listener_add(&tag);
    ASSERT_GT(id, 0);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    {
        cdr::ScopedStageNote note("camera", "2");
        monitor->SetWatchDogPoint("BannerSerialize-c", cdr::WATCHDOG_BEGIN, 60000, false);
        std::this_thread::sleep_for(250ms);
        monitor->SetWatchDogPoint("BannerSerialize-c", cdr::WATCHDOG_END, 0, false);
    }
    const c_listener_seen seen = c_listener_wait();
    c_listener_remove(id);
    EXPECT_EQ(seen.kind, WATCHDOGCDR_EVENT_JANK_REPORT);
    EXPECT_STREQ(seen.stage, "BannerSerialize-c");
    EXPECT_EQ(seen.tid, gettid());
    EXPECT_GE(seen.cost_ms, 250);
    EXPECT_EQ(seen.level, 1);
    EXPECT_EQ(seen.note_count, 1u);
    EXPECT_STREQ(seen.first_key, "camera");
    EXPECT_STREQ(seen.first_value, "2");
    EXPECT_EQ(seen.arg, &tag);
}

TEST(CListenerTest, RefusesANullFunction) {
    EXPECT_LT(c_listener_add_null(), 0);
}

}  // namespace
