// Fifty rounds of loading a plug-in that uses the library, and of loading the
// library itself, each unloaded again while the library is busy: a stage left
// open, a backtrace thread asleep, a timer armed and dumps on their way. The
// library must stay mapped, keep its state across rounds and finish every
// request it took after the plug-in has gone.
//
// Nothing holds the library once a round has closed both: it stays mapped
// only because it is linked -z nodelete, on purpose (its threads run its code
// until the process ends). The plug-in, linked without, really goes, which
// shows that the probe below sees an unload when there is one; each probe
// gives its reference back, so no round leans on an earlier one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LogCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 50;

// Whether `path` is loaded; the probe's own reference is given back at once.
bool IsMapped(const char* path) {
    void* probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr)
        return false;
    dlclose(probe);
    return true;
}

TEST(ReliabilityUnloadTest, FiftyUnloadsWhileBusyKeepTheLibraryMappedAndWorking) {
    testsupport::LogCapture log(ANDROID_LOG_INFO);
    for (int round = 0; round < kRounds; ++round) {
        void* library = dlopen(WATCHDOGCDR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        void* plugin = dlopen(WATCHDOGCDR_RELIABILITY_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        auto pluginRound = reinterpret_cast<int (*)(int)>(dlsym(plugin, "PluginRound"));
        ASSERT_NE(pluginRound, nullptr) << dlerror();

        EXPECT_EQ(pluginRound(round), 3) << "round " << round;

        EXPECT_EQ(dlclose(plugin), 0) << dlerror();
        EXPECT_EQ(dlclose(library), 0) << dlerror();
        EXPECT_FALSE(IsMapped(WATCHDOGCDR_RELIABILITY_UNLOAD_PLUGIN))
            << "round " << round << ": the plug-in stayed although nothing holds it";
        EXPECT_TRUE(IsMapped(WATCHDOGCDR_LIBRARY))
            << "round " << round << ": the library was unmapped while its threads run";
    }
    // Every request reaches the service and its timer fires with no plug-in
    // loaded, unless the library refused it for having too many backtrace
    // threads alive, which it logs at once.
    for (int round = 0; round < kRounds; ++round) {
        const std::string stage = "Plugin:Heron-round" + std::to_string(round);
        EXPECT_TRUE(log.WaitFor(
            [&](const testsupport::LogLine& line) {
                return (line.tag == "brindle" && line.text.rfind("expire id=", 0) == 0 &&
                        line.text.find("name=wdc-80-" + stage + "-tid") != std::string::npos) ||
                       line.text.find("cannot start the backtrace thread for " + stage + ":") !=
                           std::string::npos;
            },
            60s))
            << "round " << round;
    }
    EXPECT_GT(log.Count("expire id="), 0u);
}

}  // namespace
