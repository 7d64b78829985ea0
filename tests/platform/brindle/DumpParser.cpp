#include "DumpParser.h"

#include <regex>

namespace brindletest {
namespace {

const std::regex kBegin(R"(^dump begin pid=(\d+) id=(\d+) threads=(\d+) name=(.*)$)");
const std::regex kThread(R"(^dump thread tid=(\d+) state=(\S) name=(.*)$)");
const std::regex kFrame(
    R"(^dump frame tid=(\d+) index=(\d+) pc=0x[0-9a-f]{16} rel_pc=0x[0-9a-f]{16} )"
    R"(module=(\S+) function=(\?\?|.+\+0x[0-9a-f]+)$)");
const std::regex kSkipped(R"(^dump skipped tid=(\d+) reason=([a-z-]+)$)");
const std::regex kEnd(
    R"(^dump end pid=(\d+) id=(\d+) threads=(\d+) unwound=(\d+) skipped=(\d+) ms=(\d+)$)");

pid_t Tid(const std::smatch& m) {
    return static_cast<pid_t>(std::stol(m[1]));
}

// Applies one line inside a dump; false when it matches no format.
bool ApplyLine(const std::string& text, Dump& dump) {
    std::smatch m;
    if (std::regex_match(text, m, kThread)) {
        dump.order.push_back(Tid(m));
        dump.threads[Tid(m)] = DumpedThread{m[2], m[3], {}, ""};
    } else if (std::regex_match(text, m, kFrame)) {
        dump.threads[Tid(m)].frames.push_back({std::stoul(m[2]), m[3], m[4]});
    } else if (std::regex_match(text, m, kSkipped)) {
        dump.threads[Tid(m)].skipped = m[2];
    } else if (std::regex_match(text, m, kEnd)) {
        dump.ended = std::stoi(m[2]) == dump.timerId;
        dump.unwound = std::stoul(m[4]);
        dump.skipped = std::stoul(m[5]);
        dump.elapsedMs = std::stol(m[6]);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool Dump::AnyFrameOf(pid_t tid, const std::string& functionPart) const {
    auto found = threads.find(tid);
    if (found == threads.end())
        return false;
    for (const DumpedFrame& frame : found->second.frames) {
        if (frame.function.find(functionPart) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<Dump> ParseDumps(const std::vector<std::string>& texts) {
    std::vector<Dump> dumps;
    bool inside = false;
    for (const std::string& text : texts) {
        std::smatch m;
        if (std::regex_match(text, m, kBegin)) {
            dumps.push_back(Dump{});
            dumps.back().timerId = std::stoi(m[2]);
            dumps.back().threadCount = std::stoul(m[3]);
            dumps.back().timerName = m[4];
            inside = true;
        } else if (inside && text.rfind("dump ", 0) == 0) {
            if (!ApplyLine(text, dumps.back()))
                dumps.back().malformed.push_back(text);
            inside = !dumps.back().ended;
        }
    }
    return dumps;
}

}  // namespace brindletest
