#include "ServiceLog.h"

#include <cstdarg>

#include "DumpLines.h"

namespace brindle {

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_INFO, kServiceLogTag, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_ERROR, kServiceLogTag, format, args);
    va_end(args);
}

}  // namespace brindle
