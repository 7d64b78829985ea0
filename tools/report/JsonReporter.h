// The run as JSON lines: one object per event as it happens, then one per
// stage and a closing "result" object.

#ifndef WATCHDOGCDR_TOOLS_JSONREPORTER_H
#define WATCHDOGCDR_TOOLS_JSONREPORTER_H

#include <cstdio>

#include "Json.h"
#include "Reporter.h"

namespace wdctool {

class JsonReporter : public Reporter {
  public:
    // `live`: every event goes out as it is written, for a run being watched.
    JsonReporter(FILE* out, bool showLog, bool live) : mOut(out), mShowLog(showLog), mLive(live) {}
    void OnStart(const std::string& title, Clock::time_point start) override;
    void OnLogLine(const CapturedLine& line) override;
    void OnEvent(const Event& event) override;
    void OnProgress(const std::string&) override {}
    void OnFinish(const RunResult& result) override;

  private:
    JsonObject Begin(const char* event, Clock::time_point time) const;
    void Write(const JsonObject& object);

    FILE* mOut;
    bool mShowLog;
    bool mLive;
    Clock::time_point mStart;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_JSONREPORTER_H
