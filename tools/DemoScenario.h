// The built-in scenario of `watchdogcdr demo`: a camera pipeline on several
// threads that shows each diagnostic of the library once.

#ifndef WATCHDOGCDR_TOOLS_DEMOSCENARIO_H
#define WATCHDOGCDR_TOOLS_DEMOSCENARIO_H

#include <atomic>
#include <chrono>
#include <cstdio>

#include "HangGate.h"

namespace wdctool {

// The demo in the scenario file format, which it is parsed from.
const char* DemoScenarioText();

// Where the demo's plug-in thread is stuck while its stage hangs; the
// service's dump shows this name in that thread's stack.
void HeronPluginStuckInDecode(HangGate& gate, std::chrono::milliseconds limit);

// What a host does with the library's stage listeners: counts the breaches
// it reports while it lives.
class DemoBreachCounter {
  public:
    DemoBreachCounter();
    ~DemoBreachCounter();
    DemoBreachCounter(const DemoBreachCounter&) = delete;
    DemoBreachCounter& operator=(const DemoBreachCounter&) = delete;

    void Print(std::FILE* out) const;

  private:
    std::atomic<int> mJankReports{0};
    std::atomic<int> mBacktraceRequests{0};
    int mId;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_DEMOSCENARIO_H
