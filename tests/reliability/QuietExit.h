// Lets a test end without its process's exit racing the library's debug
// lines: the library's threads (the worker, backtrace threads) write lines
// without a tag, and liblog frees its default tag, which such a line reads,
// at exit (see docs/RELIABILITY.md). From here on debug lines are dropped
// before they are formatted, and lines already on their way get time to end.

#ifndef WATCHDOGCDR_TESTS_RELIABILITY_QUIETEXIT_H
#define WATCHDOGCDR_TESTS_RELIABILITY_QUIETEXIT_H

#include <android/log.h>

#include <chrono>
#include <thread>

namespace reliability {

inline void QuietLibraryLinesBeforeExit() {
    __android_log_set_minimum_priority(ANDROID_LOG_INFO);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace reliability

#endif  // WATCHDOGCDR_TESTS_RELIABILITY_QUIETEXIT_H
