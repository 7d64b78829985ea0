// The run or the decoded log as a Chrome trace-event file (opens in
// Perfetto's UI and in chrome://tracing): each stage a complete event on its
// thread's track, the diagnostics instant events on the track of the thread
// that made them (stacks in their args), flow arrows from a breach's request
// through its timer to its dump.

#ifndef WATCHDOGCDR_TOOLS_TRACEWRITER_H
#define WATCHDOGCDR_TOOLS_TRACEWRITER_H

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Reporter.h"

namespace wdctool {

class TraceWriter : public Reporter {
  public:
    // Takes `out`, already open, and closes it when the run has been written.
    explicit TraceWriter(FILE* out) : mOut(out) {}
    ~TraceWriter() override;
    void OnStart(const std::string& title, Clock::time_point start) override;
    void OnLogLine(const CapturedLine& line) override;
    void OnEvent(const Event& event) override;
    void OnProgress(const std::string&) override {}
    void OnFinish(const RunResult& result) override;
    // False when the file could not be written whole.
    bool Written() const { return mWritten; }

  private:
    struct Track {
        pid_t pid;
        pid_t tid;
        bool operator<(const Track& other) const {
            return pid != other.pid ? pid < other.pid : tid < other.tid;
        }
    };
    std::string StageSlice(const StageRecord& record, Clock::time_point end) const;
    void NameThread(pid_t pid, pid_t tid, const std::string& name);
    static std::string Metadata(const char* name, pid_t pid, pid_t tid, const std::string& value);
    // A run's own lines carry no process id of their own.
    static pid_t PidOf(pid_t pid);
    int64_t Microseconds(Clock::time_point time) const;

    FILE* mOut;
    bool mWritten = false;
    std::string mTitle;
    Clock::time_point mStart;
    std::map<Track, std::string> mThreadNames;
    std::map<pid_t, std::string> mProcessNames;  // as the dumps name them
    std::vector<std::string> mEvents;            // encoded instant and flow events
    std::set<int> mFlowsStarted;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TRACEWRITER_H
