// A small camera pipeline on the library, logging as a device does by
// default: only lines of priority info and above, written to standard output
// in logcat's threadtime format. Three threads: a plug-in that hangs past its
// time-out until the service's dump has shown its stack, a serialisation over
// its level-1 threshold (a jank report), and a denoiser that is slow (sampled
// while it runs) but ends within its time-out.

#include <WatchDogCdr.h>
#include <android/log.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

std::mutex g_outMutex;
std::atomic<bool> g_dumped{false};

char Letter(int priority) {
    return priority >= 0 && priority < 9 ? "??VDIWEFS"[priority] : '?';
}

void WriteThreadtime(const struct __android_logger_data* data, const char* message) {
    if (data->priority < ANDROID_LOG_INFO)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const char* tag = data->tag != nullptr ? data->tag : "";
    {
        const std::lock_guard<std::mutex> lock(g_outMutex);
        std::printf("%02d-%02d %02d:%02d:%02d.%03ld %5d %5ld %c %-8s: %s\n", local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                    getpid(), syscall(SYS_gettid), Letter(data->priority), tag, message);
        std::fflush(stdout);
    }
    if (std::strcmp(tag, "brindle") == 0 && std::strncmp(message, "dump end ", 9) == 0)
        g_dumped = true;
}

void Name(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// A pipeline's threads live on: the dump names them all.
// Inlined, so that the hung plug-in is caught in its own function.
__attribute__((always_inline)) inline void StayUntilDumped() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (!g_dumped && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// Where the hung plug-in waits: the function the decoded dump must mark.
extern "C" __attribute__((noinline, visibility("default"))) void DefaultPriorityStuckInDecode() {
    StayUntilDumped();
}

// Sampled by the first scan that finds it open half its time-out (1.5 to 2 s
// in), well before its end.
extern "C" __attribute__((noinline, visibility("default"))) void DefaultPriorityDenoise() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2400));
}

int main() {
    __android_log_set_logger(WriteThreadtime);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    std::thread plugin([&] {
        Name("plugin");
        monitor->SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_BEGIN, 500, true);
        DefaultPriorityStuckInDecode();
        monitor->SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_END, 0, true);
    });
    std::thread serializer([&] {
        Name("postproc");
        monitor->SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_BEGIN, 3000, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(260));
        monitor->SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_END, 0, false);
        StayUntilDumped();
    });
    std::thread isp([&] {
        Name("isp");
        monitor->SetWatchDogPoint("GolemIspDenoise", cdr::WATCHDOG_BEGIN, 3000, true);
        DefaultPriorityDenoise();
        monitor->SetWatchDogPoint("GolemIspDenoise", cdr::WATCHDOG_END, 0, true);
        StayUntilDumped();
    });
    plugin.join();
    serializer.join();
    isp.join();
    return g_dumped ? 0 : 1;
}
