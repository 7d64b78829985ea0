// Sets a property through the host layer's <cutils/properties.h> and reads it
// back; compiling at all shows which header the include path found first.
#include <WatchDogCdr.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <utils/Timers.h>

#include <cstdio>
#include <cstring>

int main() {
    if (property_set("debug.linkorder.probe", "42") != 0) {
        std::fprintf(stderr, "property_set failed\n");
        return 1;
    }
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("debug.linkorder.probe", value, "unset");
    if (std::strcmp(value, "42") != 0) {
        std::fprintf(stderr, "read back '%s', not 42\n", value);
        return 1;
    }
    // The platform targets' own headers are still there.
    __android_log_print(ANDROID_LOG_INFO, "linkorder", "at %lld ns",
                        static_cast<long long>(systemTime(SYSTEM_TIME_MONOTONIC)));
    return cdr::WatchDogCdr::GetInstance() != nullptr ? 0 : 1;
}
