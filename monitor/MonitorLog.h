// The monitor's log lines: Android log, no tag. Lines below the log's minimum
// priority are dropped by liblog before they are formatted.

#ifndef WATCHDOGCDR_MONITOR_MONITORLOG_H
#define WATCHDOGCDR_MONITOR_MONITORLOG_H

#include <android/log.h>

#define WDC_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)
#define WDC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

#endif  // WATCHDOGCDR_MONITOR_MONITORLOG_H
