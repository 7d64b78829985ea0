// A plug-in that uses the library across its own unloads: every round leaves
// a stage open for the next round to find and asks for a backtrace, whose
// thread, timer and dump are still on their way when the plug-in is unloaded.
#include <WatchDogCdr.h>

#include <string>

namespace {

std::string CarriedStage(int round) {
    return "Carried-" + std::to_string(round);
}

bool IsOpen(cdr::WatchDogCdr& monitor, const std::string& name) {
    pthread_mutex_lock(&monitor.m_mutex);
    const bool open = monitor.m_watchdogMonitorMap.count(name) != 0;
    pthread_mutex_unlock(&monitor.m_mutex);
    return open;
}

}  // namespace

// Bit 0: the monitor was there. Bit 1: the stage the previous round left open
// was still open (always set in round 0).
extern "C" __attribute__((visibility("default"))) int PluginRound(int round) {
    auto monitor = cdr::WatchDogCdr::GetInstance();
    if (!monitor)
        return 0;
    int result = 1;
    if (round == 0 || IsOpen(*monitor, CarriedStage(round - 1)))
        result |= 2;
    monitor->SetWatchDogPoint(CarriedStage(round), cdr::WATCHDOG_BEGIN, 60000, false);
    if (round > 0)
        monitor->SetWatchDogPoint(CarriedStage(round - 1), cdr::WATCHDOG_END, 0, false);
    // A time-out of 0 breaches level 2 at the end mark; the round in the name
    // gives every request a timer name of its own.
    const std::string request = "Plugin:Heron-round" + std::to_string(round);
    monitor->SetWatchDogPoint(request, cdr::WATCHDOG_BEGIN, 0, false);
    monitor->SetWatchDogPoint(request, cdr::WATCHDOG_END, 0, false);
    return result;
}
