#include <cutils/properties.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "LogCapture.h"
#include "Sanitizers.h"

namespace {

struct BoolCase {
    const char* value;  // nullptr: unset
    int8_t defaultValue;
    int8_t expected;
};

TEST(PropertiesTest, GetBoolUnderstandsThePlatformWords) {
    const BoolCase cases[] = {
        {"1", 0, 1},     {"y", 0, 1},       {"yes", 0, 1}, {"on", 0, 1},   {"true", 0, 1},
        {"0", 1, 0},     {"n", 1, 0},       {"no", 1, 0},  {"off", 1, 0},  {"false", 1, 0},
        {"TRUE", 0, 0},  {"TRUE", 1, 1},    {"2", 0, 0},   {"yes ", 1, 1}, {nullptr, 0, 0},
        {nullptr, 1, 1}, {nullptr, -1, -1},
    };
    for (const BoolCase& c : cases) {
        property_set("test.bool", c.value != nullptr ? c.value : "");
        EXPECT_EQ(property_get_bool("test.bool", c.defaultValue), c.expected)
            << "value " << (c.value ? c.value : "(unset)") << " default " << int(c.defaultValue);
    }
}

TEST(PropertiesTest, GetCopiesValueOrDefaultAndTruncates) {
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("test.absent", value, "fallback"), 8);
    EXPECT_STREQ(value, "fallback");
    EXPECT_EQ(property_get("test.absent", value, nullptr), 0);
    EXPECT_STREQ(value, "");

    ASSERT_EQ(property_set("test.long", std::string(200, 'x').c_str()), 0);
    EXPECT_EQ(property_get("test.long", value, nullptr), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), std::string(PROPERTY_VALUE_MAX - 1, 'x'));

    EXPECT_EQ(property_set("", "v"), -1);
    EXPECT_EQ(property_set(nullptr, "v"), -1);
    EXPECT_EQ(property_set("k", nullptr), -1);
}

TEST(PropertiesTest, SeedFileIsReadAndBadLinesAreSkippedWithALogLine) {
    testsupport::LogCapture log(ANDROID_LOG_VERBOSE);
    char value[PROPERTY_VALUE_MAX];
    // The first lookup seeds the store from WATCHDOGCDR_PROPERTIES_FILE.
    EXPECT_EQ(property_get_bool("seeded.flag", 0), 1);
    property_get("seeded.value", value, "");
    EXPECT_STREQ(value, "camera=on");
    EXPECT_EQ(log.Count("skipped, not key=value"), 2u);
    EXPECT_EQ(log.Count("seed.prop:3:"), 1u);
    EXPECT_EQ(log.Count("seed.prop:4:"), 1u);
}

// A child of fork() made while another thread reads and writes properties
// gets and sets its own: the store's lock is never inherited taken.
TEST(PropertiesTest, ForkedChildUsesTheStoreWhileTheParentsThreadsUsedIt) {
    if (testsupport::kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    std::atomic<bool> done{false};
    std::thread busy([&] {
        char value[PROPERTY_VALUE_MAX];
        for (int i = 0; !done; ++i) {
            property_set("test.fork.busy", std::to_string(i).c_str());
            property_get("test.fork.busy", value, "");
        }
    });
    for (int round = 0; round < 200; ++round) {
        const int status = testsupport::RunInForkedChild(
            [] {
                char value[PROPERTY_VALUE_MAX];
                property_set("test.fork.child", "1");
                return property_get("test.fork.child", value, "") == 1 ? 0 : 1;
            },
            std::chrono::seconds(10));
        if (status != 0) {
            ADD_FAILURE() << "child of round " << round << (status == -1 ? " hung" : " failed: ")
                          << status;
            break;
        }
    }
    done = true;
    busy.join();
}

}  // namespace
