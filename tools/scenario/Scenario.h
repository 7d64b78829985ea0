// A scenario: what `watchdogcdr run` replays and what `watchdogcdr demo` is
// built from. Threads run their steps side by side; the expectations name the
// diagnostics the run must show for it to pass.

#ifndef WATCHDOGCDR_TOOLS_SCENARIO_H
#define WATCHDOGCDR_TOOLS_SCENARIO_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wdctool {

enum class StepKind {
    kBegin,  // begin mark
    kEnd,    // end mark
    kSleep,  // work that takes `duration`
    kHang,   // stuck until the service has dumped this thread's stack, at most `duration`
};

struct Step {
    StepKind kind;
    std::string stage;                   // kBegin, kEnd
    int32_t timeoutMs = 0;               // kBegin
    bool appendTid = false;              // kBegin, kEnd
    std::chrono::milliseconds duration;  // kSleep, kHang
    int line;                            // where the step was written
};

struct ScenarioThread {
    std::string name;  // also the thread's kernel name, so at most 15 bytes
    std::vector<Step> steps;
    int line;
};

// What happened to one run of a stage, as the library's log lines tell it.
enum class Outcome {
    kOk,         // ended within both thresholds
    kJank,       // a breach reported as a jank line
    kBacktrace,  // a breach that armed a backtrace timer, which then fired
    kDropped,    // dropped, unevaluated, by the end mark "AtriumClkPhoto"
};

struct Expectation {
    Outcome outcome;
    std::string stage;  // as begun, without the thread-id suffix
    int line;
};

struct ConfigSource {
    enum class Kind { kInline, kFile };
    Kind kind;
    std::string text;  // kInline: the XML; kFile: the path as written
    int line;
};

struct Property {
    std::string key;
    std::string value;
    int line;
};

struct Scenario {
    std::optional<ConfigSource> config;
    std::vector<Property> properties;  // set in this order, before the monitor exists
    std::vector<ScenarioThread> threads;
    std::vector<Expectation> expectations;
};

const char* OutcomeName(Outcome outcome);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SCENARIO_H
