/*
 * Checks the stage lookups by cutting each raw stage name to its base name through the monitor,
 * then comparing that base's level 1 threshold, its flag at both levels and its encoded name with
 * a table row. Unlisted names and other levels must give the defaults.
 */
#include <WatchDogCdr.h>
#include <gtest/gtest.h>

#include "monitor/StageTables.h"

namespace {

struct StageRow {
    const char* name;
    // In milliseconds; 7000 is also what a name without a row gets.
    int32_t lv1Threshold;
    int lv1Flag;
    int lv2Flag;
    const char* encodeName;
};

TEST(StageTablesTest, LookupsByBaseName) {
    const StageRow rows[] = {
        {"BannerSerialize-1234", 200, 16, 15, "1"},
        {"bannerSerialize", 7000, 15, 15, "default"},
        {"GolemDeserialize", 200, 16, 15, "2"},
        {"aiRawProcess", 30000, 11, 15, "default"},
        {"AtriumClkPhoto", 7000, 15, 11, "8"},
        {"AtriumProcessAsset", 7000, 15, 11, "5"},
        {"Plugin:Wren", 7000, 15, 15, "79"},
        {"GolemPlugin:Wren-99", 7000, 15, 15, "90"},
        {"GolemPlugin:Curlew", 7000, 15, 15, "99"},
        {"-BannerSerialize", 7000, 15, 15, "default"},
        // Names without a row get the defaults: a prefix or a part of a
        // name is no match.
        {"", 7000, 15, 15, "default"},
        {"Plugin:", 7000, 15, 15, "default"},
        {"GolemPlugin", 7000, 15, 15, "default"},
        {"BannerSerializeX", 7000, 15, 15, "default"},
    };
    cdr::WatchDogCdr monitor;
    for (const StageRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The cut comes first: BannerSerialize-1234 must reach the 200 of BannerSerialize, while
        // -BannerSerialize must end at the defaults.
        const std::string base = monitor.GetNameWithoutSuffix(row.name);
        EXPECT_EQ(cdr::Lv1ThresholdOf(base), row.lv1Threshold);
        EXPECT_EQ(cdr::GetBrindleFlag(base, cdr::THRESHOLD_LV1), row.lv1Flag);
        EXPECT_EQ(cdr::GetBrindleFlag(base, cdr::THRESHOLD_LV2), row.lv2Flag);
        EXPECT_EQ(cdr::EncodeNameOf(base), row.encodeName);
    }
}

TEST(StageTablesTest, OtherLevelsGetFifteen) {
    for (int level : {0, 3, -1}) {
        // This name's level 1 flag is 16, so getting 15 shows that an unknown level is not taken
        // for level 1.
        EXPECT_EQ(cdr::GetBrindleFlag("BannerSerialize", static_cast<cdr::THRESHOLD_TPYE>(level)),
                  15);
    }
}

}  // namespace
