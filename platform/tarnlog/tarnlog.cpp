#include <tarnlog.h>

#include <android/log.h>

#include <cerrno>

extern "C" int __tarnlog_jank_print(int first, int second, const char* line) {
    if (line == nullptr)
        return -EINVAL;
    __android_log_print(ANDROID_LOG_INFO, "tarnlog", "jank %d %d %s", first, second, line);
    return 0;
}
