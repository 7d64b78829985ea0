// The tag of every line the configuration reader writes to the Android log.

#ifndef WATCHDOGCDR_CONFIG_CONFIGLOGTAG_H
#define WATCHDOGCDR_CONFIG_CONFIGLOGTAG_H

namespace tarn {

inline constexpr char kConfigLogTag[] = "WatchDogCdrConfig";

}  // namespace tarn

#endif  // WATCHDOGCDR_CONFIG_CONFIGLOGTAG_H
