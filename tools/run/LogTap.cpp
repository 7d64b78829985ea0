#include "LogTap.h"

#include <android/log.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace wdctool {
namespace {

struct LineQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CapturedLine> lines;
};

LineQueue& Queue() {
    static LineQueue* queue = new LineQueue();
    return *queue;
}

std::string CurrentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

void QueueLine(const struct __android_logger_data* data, const char* message) {
    CapturedLine line;
    line.time = Clock::now();
    line.pid = getpid();
    line.tid = static_cast<pid_t>(syscall(SYS_gettid));
    line.threadName = CurrentThreadName();
    line.tag = data->tag != nullptr ? data->tag : "";
    line.priority = data->priority;
    line.text = message != nullptr ? message : "";
    LineQueue& queue = Queue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.lines.push_back(std::move(line));
    }
    queue.arrived.notify_one();
}

}  // namespace

void InstallLogTap() {
    Queue();  // built before any thread can log
    __android_log_set_logger(QueueLine);
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
}

std::vector<CapturedLine> TakeCapturedLines(std::chrono::milliseconds timeout) {
    LineQueue& queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.arrived.wait_for(lock, timeout, [&] { return !queue.lines.empty(); });
    std::vector<CapturedLine> taken;
    taken.swap(queue.lines);
    return taken;
}

}  // namespace wdctool
