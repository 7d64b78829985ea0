// Which frame of a stuck thread's stack tells where it is stuck: the first,
// from the innermost, outside the C library, the C++ runtime and this
// project's own monitor, watchdog and service code, which are where every
// waiting thread ends up and say nothing about why.

#ifndef WATCHDOGCDR_TOOLS_TELLINGFRAME_H
#define WATCHDOGCDR_TOOLS_TELLINGFRAME_H

#include <vector>

#include "Event.h"

namespace wdctool {

bool IsInfrastructureFrame(const StackFrame& frame);
// Marks that frame, if there is one, and clears every other mark.
void MarkTellingFrame(std::vector<StackFrame>& frames);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TELLINGFRAME_H
