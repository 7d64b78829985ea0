// Gathers the backtrace dumps and the one-thread samples that the watchdog
// service writes to the log into one record per dump or sample, from lines
// read with the service's own line parser. A line that starts like a dump
// line but does not parse is kept in `malformed`.

#ifndef WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H
#define WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/brindle/lines/DumpLines.h"

namespace brindletest {

struct DumpedThread {
    std::string state;
    std::string name;
    bool focus = false;
    bool live = false;  // its stack was read in place, unsignalled
    std::string gap;    // why its frames may stop short, empty when they need not
    std::vector<std::string> kernelFrames;
    std::vector<brindle::Frame> frames;
    pid_t sameAs = 0;     // the earlier thread whose frames these are
    std::string skipped;  // the reason, empty when the stack is there
};

struct Dump {
    int timerId = 0;
    std::string timerName;
    std::string process;
    size_t threadCount = 0;
    bool ended = false;
    size_t unwound = 0;
    size_t skipped = 0;
    long long elapsedMs = 0;
    long long holdUs = 0;
    size_t partial = 0;
    int listErrno = 0;
    std::vector<pid_t> order;  // tids in the order of their thread lines
    std::map<pid_t, DumpedThread> threads;
    std::vector<std::string> malformed;

    // The thread's frames, those of the thread it was folded into included.
    const std::vector<brindle::Frame>& FramesOf(pid_t tid) const;
    bool AnyFrameOf(pid_t tid, const std::string& functionPart) const;
    // The thread's frames or skip reason, one per line, for failure messages.
    std::string Describe(pid_t tid) const;
};

// Every dump among `texts` (the log texts of tag "brindle", in order).
std::vector<Dump> ParseDumps(const std::vector<std::string>& texts);

struct Sample {
    pid_t tid = 0;
    std::string label;
    std::string skipped;  // the reason of a "sample skipped" line, empty otherwise
    bool live = false;    // the thread's stack was read in place, unsignalled
    std::vector<brindle::Frame> frames;
    bool ended = false;      // its "sample end" line came, counting its frames
    bool wellFormed = true;  // every line parsed, frames of its tid in index order
    size_t firstLine = 0;    // index in the texts of its first and last lines
    size_t lastLine = 0;

    bool AnyFrameOf(const std::string& functionPart) const;
};

// Every sample among `texts` (the log texts of tag "brindle", in order).
std::vector<Sample> ParseSamples(const std::vector<std::string>& texts);

}  // namespace brindletest

#endif  // WATCHDOGCDR_TESTS_PLATFORM_BRINDLE_DUMPPARSER_H
