#include "Expectations.h"

#include <algorithm>

#include "contract/LogContract.h"

namespace wdctool {
namespace {

std::string Wanted(const Expectation& expectation) {
    switch (expectation.outcome) {
        case Outcome::kOk:
            return expectation.stage + " ending within its thresholds";
        case Outcome::kJank:
            return "a jank report for " + expectation.stage;
        case Outcome::kBacktrace:
            return "a backtrace of " + expectation.stage + " (timer armed, fired, stacks dumped)";
        case Outcome::kDropped:
            return expectation.stage + " dropped by the end mark " + logcontract::kFamilyEndMark;
    }
    return expectation.stage;
}

bool Met(const Expectation& expectation, const std::vector<StageRecord>& stages) {
    return std::any_of(stages.begin(), stages.end(), [&](const StageRecord& record) {
        return IsRunOf(record.stage, expectation.stage) && HasOutcome(record, expectation.outcome);
    });
}

std::string Where(const std::string& fileName, int line) {
    return fileName + ":" + std::to_string(line) + ": missing ";
}

}  // namespace

std::vector<std::string> MissingDiagnostics(const Scenario& scenario, const std::string& fileName,
                                            const std::vector<StageRecord>& stages,
                                            const std::vector<HangRecord>& hangs) {
    std::vector<std::string> missing;
    for (const Expectation& expectation : scenario.expectations) {
        if (!Met(expectation, stages)) {
            missing.push_back(Where(fileName, expectation.line) + Wanted(expectation));
        }
    }
    for (const HangRecord& hang : hangs) {
        if (!hang.shown) {
            missing.push_back(Where(fileName, hang.line) + "the service's dump of thread " +
                              hang.thread + " stuck in " + hang.function);
        }
    }
    return missing;
}

}  // namespace wdctool
