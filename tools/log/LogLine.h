// One log line as the tool receives it: from the live logger of a run, or
// read back from a captured log.

#ifndef WATCHDOGCDR_TOOLS_LOGLINE_H
#define WATCHDOGCDR_TOOLS_LOGLINE_H

#include <sys/types.h>

#include <chrono>
#include <string>

namespace wdctool {

// A run's lines carry the steady clock; a captured log's its own stamps,
// counted from the same zero, so both go through the same timeline.
using Clock = std::chrono::steady_clock;

struct CapturedLine {
    Clock::time_point time;
    pid_t pid = 0;           // the process that logged
    pid_t tid = 0;           // the thread that logged
    std::string threadName;  // its kernel name at that moment, when known
    std::string tag;         // empty for lines without a tag
    int priority = 0;        // android_LogPriority
    std::string text;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGLINE_H
