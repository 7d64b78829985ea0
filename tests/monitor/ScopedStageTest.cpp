#include <ScopedStage.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace {

const std::string kAdd = "[WatchDogCdr]WatchdogMonitorMap add point ";
const std::string kDelete = "[WatchDogCdr]WatchdogMonitorMap delete point ";

class ScopedStageTest : public ::testing::Test {
  protected:
    // Positions of the add and delete lines of `name`, in log order.
    std::vector<std::string> MarksOf(const std::string& name) const {
        std::vector<std::string> marks;
        for (const testsupport::LogLine& line : log.Lines()) {
            if (line.text.rfind(kAdd + name + ":", 0) == 0)
                marks.push_back("add " + name);
            if (line.text.rfind(kDelete + name + ":", 0) == 0)
                marks.push_back("delete " + name);
        }
        return marks;
    }

    static std::string Suffixed(const std::string& name) {
        return name + "-" + std::to_string(gettid());
    }

    testsupport::LogCapture log{ANDROID_LOG_DEBUG};
};

TEST_F(ScopedStageTest, BeginsOnConstructionAndEndsWhenTheScopeIsLeft) {
    struct Case {
        bool appendTid;
        std::string markedName;
    };
    for (const Case& c : {Case{true, Suffixed("GolemTask")}, Case{false, "GolemTask"}}) {
        SCOPED_TRACE(c.markedName);
        log.Clear();
        {
            cdr::ScopedStage stage("GolemTask", 3000, c.appendTid);
            EXPECT_EQ(MarksOf(c.markedName), std::vector<std::string>{"add " + c.markedName});
        }
        EXPECT_EQ(MarksOf(c.markedName),
                  (std::vector<std::string>{"add " + c.markedName, "delete " + c.markedName}));
    }
}

TEST_F(ScopedStageTest, EndsWhileAnExceptionUnwindsTheStack) {
    const auto serializeThatFails = [] {
        WATCHDOGCDR_SCOPED_STAGE("BannerSerialize", 3000);
        throw std::runtime_error("disk full");
    };
    EXPECT_THROW(serializeThatFails(), std::runtime_error);
    const std::string name = Suffixed("BannerSerialize");
    EXPECT_EQ(MarksOf(name), (std::vector<std::string>{"add " + name, "delete " + name}));
}

TEST_F(ScopedStageTest, MacroGuardsInOneScopeEndInReverseOrder) {
    {
        WATCHDOGCDR_SCOPED_STAGE("GolemTask", 3000);
        WATCHDOGCDR_SCOPED_STAGE("GolemIspPostProc", 3000);
    }
    std::vector<std::string> deletes;
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.text.rfind(kDelete, 0) == 0)
            deletes.push_back(line.text.substr(kDelete.size()));
    }
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].rfind(Suffixed("GolemIspPostProc") + ":", 0), 0u);
    EXPECT_EQ(deletes[1].rfind(Suffixed("GolemTask") + ":", 0), 0u);
}

}  // namespace
