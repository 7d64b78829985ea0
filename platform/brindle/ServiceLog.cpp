#include "ServiceLog.h"

#include <cstdarg>

namespace brindle {
namespace {

constexpr const char* kTag = "brindle";

}  // namespace

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_INFO, kTag, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_ERROR, kTag, format, args);
    va_end(args);
}

}  // namespace brindle
