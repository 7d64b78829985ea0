// The run as text for a person at a terminal: a line per event as it
// happens, the dumped stack of each hung thread, a closing table and the
// verdict.

#ifndef WATCHDOGCDR_TOOLS_TEXTREPORTER_H
#define WATCHDOGCDR_TOOLS_TEXTREPORTER_H

#include <sys/types.h>

#include <cstdio>
#include <set>
#include <string>

#include "Reporter.h"

namespace wdctool {

class TextReporter : public Reporter {
  public:
    // `live`: every line goes out as it is written, for a run being watched.
    TextReporter(FILE* out, bool showLog, bool live);
    void OnStart(const std::string& title, Clock::time_point start) override;
    void OnLogLine(const CapturedLine& line) override;
    void OnEvent(const Event& event) override;
    void OnProgress(const std::string& waitingFor) override;
    void OnFinish(const RunResult& result) override;

  private:
    void PrintLine(Clock::time_point time, const std::string& thread, const char* what,
                   const std::string& text);
    void PrintStack(const Event& event);
    std::string PidText(const Event& event) const;
    void PrintTable(const RunResult& result);
    void PrintStatistics(const RunResult& result);
    void PrintVerdict(const RunResult& result);
    void ClearProgress();
    void FlushWhenLive();

    FILE* mOut;
    bool mShowLog;
    bool mLive;
    bool mTerminal;  // progress lines overwrite each other
    bool mProgressShown = false;
    Clock::time_point mStart;
    std::set<pid_t> mPids;  // the processes whose events have been shown
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TEXTREPORTER_H
