// The words of each event kind: its JSON name and its word in the text
// report. One table, so that the outputs cannot disagree.

#ifndef WATCHDOGCDR_TOOLS_EVENTNAMES_H
#define WATCHDOGCDR_TOOLS_EVENTNAMES_H

#include "Event.h"

namespace wdctool {

// The JSON and trace name ("timed_out").
const char* EventName(EventKind kind);
// The text report's column ("TIMED OUT"): upper case for what went wrong.
const char* EventWord(EventKind kind);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_EVENTNAMES_H
