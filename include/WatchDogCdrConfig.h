// Per-stage values read from "watchdogcdr_config.xml".
//
//   <AnyRoot LoopPeriodInMs="500">
//     <AnyRow StageName="GolemTask" lv1="200" lv2="3000" lv3="0"/>
//   </AnyRoot>
//
// Each element child of the root is one row; its "lv1", "lv2" and "lv3" values
// land in the three maps under its "StageName" (a later row of the same name
// replaces an earlier one). A row with a missing or unreadable value is skipped
// whole, with an error line in the log (tag "WatchDogCdrConfig").
//
// Threads: none inside. An object is built and read by one thread; the monitor
// does so while it holds its creation lock.

#ifndef WATCHDOGCDR_WATCHDOGCDRCONFIG_H
#define WATCHDOGCDR_WATCHDOGCDRCONFIG_H

#include <WatchDogCdrExport.h>

#include <cstdint>
#include <map>
#include <string>

namespace tarn {

struct WATCHDOGCDR_EXPORT WatchDogConfig {
    std::map<std::string, int32_t> lv1Map;  // stage name to its "lv1" value
    std::map<std::string, int32_t> lv2Map;  // stage name to its "lv2" value (level-2 time-out, ms)
    std::map<std::string, int32_t> lv3Map;  // stage name to its "lv3" value
};

class WATCHDOGCDR_EXPORT WatchDogCdrConfig {
  public:
    // Reads "watchdogcdr_config.xml" from the current working directory.
    // Never throws for anything the file holds.
    WatchDogCdrConfig();
    virtual ~WatchDogCdrConfig();

    // Merges the rows of the file at `path` into the maps; the outcome shows
    // only in the maps and the log. Anything but a regular file is refused.
    void GetWatchDogConfigFromXML(const char* path);

    // Never null; valid as long as this object lives; not owned by the caller.
    WatchDogConfig* GetMonitorConfig();

    WatchDogConfig m_watchDogConfig;
};

}  // namespace tarn

#endif  // WATCHDOGCDR_WATCHDOGCDRCONFIG_H
