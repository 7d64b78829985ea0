// The monitor's log lines: Android log, under the program's own name.
//
// The monitor has no tag of its own. liblog would fill in the program's name
// for a line without a tag, but from a copy that it destroys while the process
// exits, when host threads and the monitor's own teardown may still log; the
// name itself lives as long as the process, so it is passed explicitly.
//
// Debug lines sit on the watch point's path; testing their priority first
// spares the variadic call (and its argument set-up) when the log's minimum
// priority drops them anyway. A function that writes several of them asks
// once (WDC_DEBUG_ON) and writes each with WDC_LOGD_IF.
//
// Lines go through LogLine, which holds them back while the monitor is
// created (monitor/HeldLogLines.h).

#ifndef WATCHDOGCDR_MONITOR_MONITORLOG_H
#define WATCHDOGCDR_MONITOR_MONITORLOG_H

#include <android/log.h>

#include "monitor/HeldLogLines.h"

#if defined(__BIONIC__)
#include <stdlib.h>
#define WDC_LOG_TAG getprogname()
#else
#include <errno.h>
#define WDC_LOG_TAG program_invocation_short_name
#endif

#define WDC_DEBUG_ON() \
    (__android_log_is_loggable(ANDROID_LOG_DEBUG, WDC_LOG_TAG, ANDROID_LOG_VERBOSE) != 0)
#define WDC_LOGD_IF(on, ...)                                             \
    do {                                                                 \
        if (on)                                                          \
            ::cdr::LogLine(ANDROID_LOG_DEBUG, WDC_LOG_TAG, __VA_ARGS__); \
    } while (0)
#define WDC_LOGD(...) WDC_LOGD_IF(WDC_DEBUG_ON(), __VA_ARGS__)
#define WDC_LOGW(...) ::cdr::LogLine(ANDROID_LOG_WARN, WDC_LOG_TAG, __VA_ARGS__)
#define WDC_LOGE(...) ::cdr::LogLine(ANDROID_LOG_ERROR, WDC_LOG_TAG, __VA_ARGS__)

#endif  // WATCHDOGCDR_MONITOR_MONITORLOG_H
