// `watchdogcdr decode`: a captured log read back into the report a run
// gives: the events in the order of the log, the hung threads' stacks, the
// stage table and the stage statistics.

#ifndef WATCHDOGCDR_TOOLS_DECODECOMMAND_H
#define WATCHDOGCDR_TOOLS_DECODECOMMAND_H

#include <string>

#include "CommandLine.h"
#include "LogInput.h"
#include "Reporter.h"

namespace wdctool {

struct DecodeOutcome {
    bool read = false;  // the whole log was read
    bool everythingUnderstood = false;
    bool matched = false;  // --pid and --stage let something through (true without them)
};

// Reads `input` to its end; `name` is what the report calls it.
DecodeOutcome DecodeLog(const Options& options, LogInput& input, const std::string& name,
                        Reporter& reporter);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_DECODECOMMAND_H
