// Fuzz target of the tool's scenario reader. Beyond not crashing, an error
// names the file, and a scenario handed back holds only what the reader
// promises to have checked: thread names the kernel keeps whole, stage names
// that are not empty and hold no NUL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ScenarioParser.h"

namespace {

constexpr std::string_view kFileName = "fuzz.wdc";

bool IsThreadNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool IsValidThreadName(const std::string& name) {
    if (name.empty() || name.size() > 15)
        return false;
    for (const char c : name) {
        if (!IsThreadNameChar(c))
            return false;
    }
    return true;
}

bool IsValidStageName(const std::string& stage) {
    return !stage.empty() && stage.find('\0') == std::string::npos;
}

bool HoldsWhatWasChecked(const wdctool::Scenario& scenario) {
    for (const wdctool::ScenarioThread& thread : scenario.threads) {
        if (!IsValidThreadName(thread.name))
            return false;
        for (const wdctool::Step& step : thread.steps) {
            const bool marks =
                step.kind == wdctool::StepKind::kBegin || step.kind == wdctool::StepKind::kEnd;
            if (marks && !IsValidStageName(step.stage))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const wdctool::ParseResult result = wdctool::ParseScenario(text, kFileName);
    if (const auto* error = std::get_if<wdctool::ParseError>(&result)) {
        if (error->message.compare(0, kFileName.size(), kFileName) != 0)
            std::abort();
    } else if (!HoldsWhatWasChecked(std::get<wdctool::Scenario>(result))) {
        std::abort();
    }
    return 0;
}
