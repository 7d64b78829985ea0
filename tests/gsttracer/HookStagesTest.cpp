// The tracer's per-thread stack of open stages: pairs that nest, a post
// hook that never came, more pairs than it watches.

#include "gsttracer/HookStages.h"

#include <gtest/gtest.h>
#include <utils/Timers.h>

#include <string>
#include <vector>

#include "monitor/FastStageWatch.h"

namespace gsttracertest {
namespace {

using gsttracer::BeginHookStage;
using gsttracer::EndHookStage;
using gsttracer::HookDepthForTesting;

std::vector<std::string> OpenNames() {
    std::vector<std::string> names;
    for (const cdr::OpenFastStageForTesting& open : cdr::OpenFastStagesForTesting())
        names.push_back(open.name.substr(0, open.name.rfind('-')));
    return names;
}

int64_t Now() {
    return systemTime(SYSTEM_TIME_MONOTONIC);
}

int g_sources[gsttracer::kMaxHookDepth + 8];

TEST(HookStagesTest, PairsNestAndAPostEndsWhatItsPreOpenedWithEverythingAbove) {
    const cdr::StageKey outer = cdr::RegisterStage("HookOuter", 60000);
    const cdr::StageKey inner = cdr::RegisterStage("HookInner", 60000);
    BeginHookStage(&g_sources[0], outer, Now());
    BeginHookStage(&g_sources[1], inner, Now());
    EXPECT_EQ(OpenNames().size(), 2u);
    EndHookStage(&g_sources[1], Now());
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"HookOuter"});

    // The inner post never comes: the outer one ends both.
    BeginHookStage(&g_sources[1], inner, Now());
    EndHookStage(&g_sources[0], Now());
    EXPECT_TRUE(OpenNames().empty());
    EXPECT_EQ(HookDepthForTesting(), 0);

    // A post of a source with nothing open here ends nothing.
    BeginHookStage(&g_sources[0], outer, Now());
    EndHookStage(&g_sources[2], Now());
    EXPECT_EQ(HookDepthForTesting(), 1);
    // A source begun again on top of its own open pair replaces it.
    BeginHookStage(&g_sources[0], outer, Now());
    EXPECT_EQ(HookDepthForTesting(), 1);
    EndHookStage(&g_sources[0], Now());
    EXPECT_EQ(HookDepthForTesting(), 0);

    // A pad without a peer opens an entry that marks nothing.
    BeginHookStage(&g_sources[3], cdr::StageKey(), Now());
    EXPECT_TRUE(OpenNames().empty());
    EndHookStage(&g_sources[3], Now());
    EXPECT_EQ(HookDepthForTesting(), 0);
}

TEST(HookStagesTest, PairsBeyondTheDepthAreNotWatchedAndTheirPostsEndNothingElse) {
    const cdr::StageKey key = cdr::RegisterStage("HookDeep", 60000);
    constexpr int kPairs = gsttracer::kMaxHookDepth + 8;
    for (int i = 0; i < kPairs; ++i)
        BeginHookStage(&g_sources[i], key, Now());
    EXPECT_EQ(HookDepthForTesting(), gsttracer::kMaxHookDepth);
    for (int i = kPairs - 1; i >= gsttracer::kMaxHookDepth; --i)
        EndHookStage(&g_sources[i], Now());
    EXPECT_EQ(HookDepthForTesting(), gsttracer::kMaxHookDepth);
    EXPECT_EQ(OpenNames().size(), static_cast<size_t>(gsttracer::kMaxHookDepth));
    for (int i = gsttracer::kMaxHookDepth - 1; i >= 0; --i)
        EndHookStage(&g_sources[i], Now());
    EXPECT_EQ(HookDepthForTesting(), 0);
    EXPECT_TRUE(OpenNames().empty());
}

}  // namespace
}  // namespace gsttracertest
