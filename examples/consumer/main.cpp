// The smallest use of the library: one stage that runs past its level-1
// threshold (200 ms for "BannerSerialize") and so yields a jank report.
#include <WatchDogCdr.h>
#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

bool g_sawJank = false;

void PrintLine(const struct __android_logger_data* data, const char* message) {
    if (data->tag != nullptr && std::strcmp(data->tag, "tarnlog") == 0)
        g_sawJank = true;
    std::printf("%s: %s\n", data->tag != nullptr ? data->tag : "", message);
}

}  // namespace

int main() {
    __android_log_set_logger(PrintLine);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    monitor->SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_BEGIN, 5000, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    monitor->SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_END, 0, true);
    std::printf(g_sawJank ? "jank report seen\n" : "no jank report\n");
    return g_sawJank ? 0 : 1;
}
