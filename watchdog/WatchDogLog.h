// Every line of the named watchdog goes to the Android log at info priority
// under one tag. A macro rather than a function keeps the compiler checking
// each format against its arguments.

#ifndef WATCHDOGCDR_WATCHDOG_WATCHDOGLOG_H
#define WATCHDOGCDR_WATCHDOG_WATCHDOGLOG_H

#include <android/log.h>

#include "contract/LogContract.h"

#define BRINDLE_DOG_LOG(...) \
    __android_log_print(ANDROID_LOG_INFO, logcontract::kWatchDogTag, __VA_ARGS__)

#endif  // WATCHDOGCDR_WATCHDOG_WATCHDOGLOG_H
