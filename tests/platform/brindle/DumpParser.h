// Reads back the backtrace dumps that the watchdog service writes to the log,
// in the line format documented in <brindle.h>. A line that belongs to a dump
// but matches none of the formats is kept in `malformed`.

#ifndef WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H
#define WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace brindletest {

struct DumpedFrame {
    size_t index;
    std::string module;
    std::string function;  // with its "+0x<offset>", or "??"
};

struct DumpedThread {
    std::string state;
    std::string name;
    std::vector<DumpedFrame> frames;
    std::string skipped;  // the reason, empty when the stack is there
};

struct Dump {
    int timerId = 0;
    std::string timerName;
    size_t threadCount = 0;
    bool ended = false;
    size_t unwound = 0;
    size_t skipped = 0;
    long elapsedMs = 0;
    std::vector<pid_t> order;  // tids in the order of their thread lines
    std::map<pid_t, DumpedThread> threads;
    std::vector<std::string> malformed;

    bool AnyFrameOf(pid_t tid, const std::string& functionPart) const;
};

// Every dump among `texts` (the log texts of tag "brindle", in order).
std::vector<Dump> ParseDumps(const std::vector<std::string>& texts);

}  // namespace brindletest

#endif  // WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H
