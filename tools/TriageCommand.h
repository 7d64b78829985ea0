// `watchdogcdr triage`: many logs decoded at once, one per core, each on its
// own; of each only its signatures are kept (Signature.h), so memory follows
// the largest log and the number of cores, not the sum of the logs. Prints
// one row (or JSON object) per signature, the most frequent first.

#ifndef WATCHDOGCDR_TOOLS_TRIAGECOMMAND_H
#define WATCHDOGCDR_TOOLS_TRIAGECOMMAND_H

#include <cstdio>

#include "CommandLine.h"
#include "LogList.h"

namespace wdctool {

struct TriageOutcome {
    bool opened = true;   // every log could be opened (only a pipe can fail to)
    bool allRead = true;  // and read to its end
    bool everythingUnderstood = true;
};

TriageOutcome TriageLogs(const Options& options, const LogList& logs, FILE* out);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TRIAGECOMMAND_H
