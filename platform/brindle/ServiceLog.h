// Every line of the service goes to the Android log under one tag.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_SERVICELOG_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_SERVICELOG_H

#include <android/log.h>

namespace brindle {

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SERVICELOG_H
