// `watchdogcdr decode`: a captured log read back into the report a run
// gives: the events in the order of the log, the hung threads' stacks, the
// stage table and the stage statistics.

#ifndef WATCHDOGCDR_TOOLS_DECODECOMMAND_H
#define WATCHDOGCDR_TOOLS_DECODECOMMAND_H

#include <cstdio>

#include "CommandLine.h"
#include "Reporter.h"

namespace wdctool {

struct DecodeOutcome {
    bool read = false;  // the whole log was read
    bool everythingUnderstood = false;
};

// Reads `in` (already open) to its end; `name` is what the report calls it.
DecodeOutcome DecodeLog(const Options& options, FILE* in, const std::string& name,
                        Reporter& reporter);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_DECODECOMMAND_H
