#include "Scenario.h"

namespace wdctool {

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kJank:
            return "jank";
        case Outcome::kBacktrace:
            return "backtrace";
        case Outcome::kDropped:
            return "dropped";
    }
    return "?";
}

}  // namespace wdctool
