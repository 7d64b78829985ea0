#include "LogCapture.h"

#include <condition_variable>
#include <mutex>

namespace testsupport {
namespace {

struct Recorder {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<LogLine> lines;
    bool recording = false;
};

Recorder& TheRecorder() {
    static Recorder* recorder = new Recorder();  // outlives late loggers at exit
    return *recorder;
}

void Record(const struct __android_logger_data* data, const char* message) {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.recording)
        return;
    r.lines.push_back(
        {data->tag != nullptr ? data->tag : "", data->priority, message != nullptr ? message : ""});
    r.changed.notify_all();
}

}  // namespace

LogCapture::LogCapture(int minimumPriority) {
    Clear();
    {
        std::lock_guard<std::mutex> lock(TheRecorder().mutex);
        TheRecorder().recording = true;
    }
    __android_log_set_logger(Record);
    __android_log_set_minimum_priority(minimumPriority);
}

LogCapture::~LogCapture() {
    {
        std::lock_guard<std::mutex> lock(TheRecorder().mutex);
        TheRecorder().recording = false;
    }
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(ANDROID_LOG_INFO);
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(TheRecorder().mutex);
    return TheRecorder().lines;
}

std::vector<std::string> LogCapture::TextsWithTag(const std::string& tag) const {
    std::vector<std::string> texts;
    for (const LogLine& line : Lines()) {
        if (line.tag == tag)
            texts.push_back(line.text);
    }
    return texts;
}

size_t LogCapture::Count(const std::string& fragment) const {
    size_t count = 0;
    for (const LogLine& line : Lines()) {
        if (line.text.find(fragment) != std::string::npos)
            ++count;
    }
    return count;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(TheRecorder().mutex);
    TheRecorder().lines.clear();
}

bool LogCapture::WaitFor(const std::function<bool(const LogLine&)>& match,
                         std::chrono::milliseconds timeout) const {
    Recorder& r = TheRecorder();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.changed.wait_for(lock, timeout, [&] {
        for (const LogLine& line : r.lines) {
            if (match(line))
                return true;
        }
        return false;
    });
}

bool LogCapture::WaitForText(const std::string& fragment, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const LogLine& line) { return line.text.find(fragment) != std::string::npos; },
        timeout);
}

bool LogCapture::WaitForAfter(const std::function<bool(const LogLine&)>& first,
                              const std::function<bool(const LogLine&)>& then,
                              std::chrono::milliseconds timeout) const {
    Recorder& r = TheRecorder();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.changed.wait_for(lock, timeout, [&] {
        bool firstSeen = false;
        for (const LogLine& line : r.lines) {
            if (firstSeen && then(line))
                return true;
            firstSeen = firstSeen || first(line);
        }
        return false;
    });
}

}  // namespace testsupport
