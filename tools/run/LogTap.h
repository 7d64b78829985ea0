// Receives the process's Android log lines, as any host program can: a logger
// installed with __android_log_set_logger.
//
// The logger runs on the thread that logs, often while that thread holds the
// monitor's lock, so it only notes the line (with the time and the calling
// thread) and queues it; the tool's main thread reads the queue. The queue is
// never destroyed, since the library's threads may still log while the
// process exits.

#ifndef WATCHDOGCDR_TOOLS_LOGTAP_H
#define WATCHDOGCDR_TOOLS_LOGTAP_H

#include <chrono>
#include <vector>

#include "LogLine.h"

namespace wdctool {

// Installs the logger and lets debug lines through. Call before the library
// is first used.
void InstallLogTap();

// Waits up to `timeout` for lines, then hands over everything queued so far,
// oldest first.
std::vector<CapturedLine> TakeCapturedLines(std::chrono::milliseconds timeout);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGTAP_H
