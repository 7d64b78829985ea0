// The text of the dump's lines; the format is documented in <brindle.h>.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_DUMPFORMAT_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_DUMPFORMAT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "ThreadUnwind.h"

namespace brindle {

// Why a thread's stack is missing from the dump.
enum class SkipReason {
    kBlocksSignal,
    kNoAnswer,
    kGone,
    kSignalUnavailable,
    kSizeLimit,
    kNoFrames
};

struct DumpTotals {
    size_t threads;
    size_t unwound;
    size_t skipped;
    std::chrono::milliseconds elapsed;
};

// '%' and control characters as %XX, and spaces too where `escapeSpaces`, so
// that a value can neither end its field nor break its line.
std::string EscapeText(std::string_view text, bool escapeSpaces);

std::string BeginLine(pid_t pid, int timerId, size_t threads, std::string_view timerName);
std::string ThreadLine(pid_t tid, char state, std::string_view name);
std::string FrameLine(pid_t tid, size_t index, const Frame& frame);
std::string SkippedLine(pid_t tid, SkipReason reason);
std::string EndLine(pid_t pid, int timerId, const DumpTotals& totals);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_DUMPFORMAT_H
