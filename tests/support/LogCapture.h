// Captures the Android log for tests: installs a logger with
// __android_log_set_logger, sets the minimum priority, and records every line
// it is handed (tag, priority, text). Lines may arrive on any thread; the
// helpers below wait for them up to a deadline.
//
// Only one capture is active at a time. The recorder behind it is never
// destroyed, so threads that still log after a test has ended stay safe.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_LOGCAPTURE_H
#define WATCHDOGCDR_TESTS_SUPPORT_LOGCAPTURE_H

#include <android/log.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    std::string tag;
    int priority;
    std::string text;
};

class LogCapture {
  public:
    explicit LogCapture(int minimumPriority = ANDROID_LOG_DEBUG);
    ~LogCapture();  // stops recording and restores the stderr logger
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // Texts of the lines whose tag is `tag`, in order.
    std::vector<std::string> TextsWithTag(const std::string& tag) const;
    // Number of lines whose text contains `fragment`.
    size_t Count(const std::string& fragment) const;
    bool Contains(const std::string& fragment) const { return Count(fragment) > 0; }
    void Clear();

    // Waits until a recorded line matches; true when one did before `timeout`.
    bool WaitFor(const std::function<bool(const LogLine&)>& match,
                 std::chrono::milliseconds timeout) const;
    bool WaitForText(const std::string& fragment, std::chrono::milliseconds timeout) const;
    // Waits until a line matching `then` is recorded after one matching
    // `first`, so that an older line matching `then` does not count.
    bool WaitForAfter(const std::function<bool(const LogLine&)>& first,
                      const std::function<bool(const LogLine&)>& then,
                      std::chrono::milliseconds timeout) const;
};

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_LOGCAPTURE_H
