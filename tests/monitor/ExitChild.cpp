// A program that ends, by the route its first argument names ("return" or
// "exit"), while the library is in the state its second argument names.
#include <WatchDogCdr.h>
#include <android/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_expired{false};

void WatchForExpiry(const struct __android_logger_data* data, const char* message) {
    if (data->tag != nullptr && std::strcmp(data->tag, "brindle") == 0 &&
        std::strncmp(message, "expire id=", 10) == 0) {
        g_expired = true;
    }
}

// Parks a few threads, so that a dump has stacks to walk.
void ParkThreads(int count) {
    for (int i = 0; i < count; ++i) {
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(1s);
        }).detach();
    }
}

// Queues a level-2 breach of a stage whose flag asks for a backtrace.
void RequestBacktrace(cdr::WatchDogCdr& monitor) {
    monitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_BEGIN, 0, true);
    monitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_END, 0, true);
}

bool Prepare(const std::string& state) {
    auto monitor = cdr::WatchDogCdr::GetInstance();
    if (state == "stages-open") {
        for (int i = 0; i < 50; ++i) {
            monitor->SetWatchDogPoint("Stage" + std::to_string(i), cdr::WATCHDOG_BEGIN, 60000,
                                      i % 2);
        }
    } else if (state == "scanning") {
        pthread_mutex_lock(&monitor->m_mutex);
        monitor->m_loopPeriodInMs = 1;
        pthread_mutex_unlock(&monitor->m_mutex);
        for (int i = 0; i < 2000; ++i) {
            monitor->SetWatchDogPoint("Stage" + std::to_string(i), cdr::WATCHDOG_BEGIN, 60000,
                                      false);
        }
        std::this_thread::sleep_for(20ms);
    } else if (state == "backtrace-asleep") {
        RequestBacktrace(*monitor);
        std::this_thread::sleep_for(100ms);
    } else if (state == "dump-running") {
        __android_log_set_logger(WatchForExpiry);
        ParkThreads(20);
        RequestBacktrace(*monitor);
        while (!g_expired)
            std::this_thread::sleep_for(1ms);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !Prepare(argv[2]))
        return 2;
    if (std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    return 0;
}
