// Where the story of a run or a decoded log goes: the terminal text, JSON lines, a trace file.

#ifndef WATCHDOGCDR_TOOLS_REPORTER_H
#define WATCHDOGCDR_TOOLS_REPORTER_H

#include <memory>
#include <string>
#include <vector>

#include "Event.h"
#include "LogLine.h"
#include "RunResult.h"

namespace wdctool {

class Reporter {
  public:
    virtual ~Reporter() = default;
    virtual void OnStart(const std::string& title, Clock::time_point start) = 0;
    virtual void OnLogLine(const CapturedLine& line) = 0;
    virtual void OnEvent(const Event& event) = 0;
    // Something the run is waiting for; sent about once a second.
    virtual void OnProgress(const std::string& waitingFor) = 0;
    virtual void OnFinish(const RunResult& result) = 0;
};

// Hands everything to each of `reporters`, in order.
class FanOutReporter : public Reporter {
  public:
    explicit FanOutReporter(std::vector<std::unique_ptr<Reporter>> reporters)
        : mReporters(std::move(reporters)) {}
    void OnStart(const std::string& title, Clock::time_point start) override {
        for (auto& reporter : mReporters)
            reporter->OnStart(title, start);
    }
    void OnLogLine(const CapturedLine& line) override {
        for (auto& reporter : mReporters)
            reporter->OnLogLine(line);
    }
    void OnEvent(const Event& event) override {
        for (auto& reporter : mReporters)
            reporter->OnEvent(event);
    }
    void OnProgress(const std::string& waitingFor) override {
        for (auto& reporter : mReporters)
            reporter->OnProgress(waitingFor);
    }
    void OnFinish(const RunResult& result) override {
        for (auto& reporter : mReporters)
            reporter->OnFinish(result);
    }

  private:
    std::vector<std::unique_ptr<Reporter>> mReporters;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_REPORTER_H
