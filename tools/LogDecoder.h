// Reads the lines that the library and the host's system services write (the
// README lists them) back into events. The library's lines are read with the
// very formats it writes them with (contract/LogContract.h). Stage names may
// hold any byte, so each pattern is anchored at both ends and reads the name
// as the longest run that leaves the fixed tail of its line intact.

#ifndef WATCHDOGCDR_TOOLS_LOGDECODER_H
#define WATCHDOGCDR_TOOLS_LOGDECODER_H

#include <optional>
#include <string>

#include "LogEvent.h"

namespace wdctool {

// Nothing for the lines that carry no event of interest.
std::optional<LogEvent> DecodeLogLine(const std::string& tag, const std::string& text);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGDECODER_H
