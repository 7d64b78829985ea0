// The monitor's log lines: Android log, no tag. Debug lines sit on the watch
// point's path; testing their priority first spares the variadic call (and
// its argument set-up) when the log's minimum priority drops them anyway.

#ifndef WATCHDOGCDR_MONITOR_MONITORLOG_H
#define WATCHDOGCDR_MONITOR_MONITORLOG_H

#include <android/log.h>

#define WDC_LOGD(...)                                                                   \
    do {                                                                                \
        if (__android_log_is_loggable(ANDROID_LOG_DEBUG, nullptr, ANDROID_LOG_VERBOSE)) \
            __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__);               \
    } while (0)
#define WDC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

#endif  // WATCHDOGCDR_MONITOR_MONITORLOG_H
