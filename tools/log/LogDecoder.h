// Reads the lines that the library and the host's system services write (the
// README lists them) back into events. The library's lines are read with the
// very formats it writes them with (contract/LogContract.h), the dump and
// sample lines with the service's own parser (DumpLines.h).

#ifndef WATCHDOGCDR_TOOLS_LOGDECODER_H
#define WATCHDOGCDR_TOOLS_LOGDECODER_H

#include <optional>
#include <string_view>

#include "Event.h"

namespace wdctool {

struct LineDecoding {
    std::optional<Event> event;
    // The line starts as one the tool follows but does not read as one: cut
    // short, garbled, or of a newer library.
    bool malformed = false;
};

LineDecoding DecodeLine(std::string_view tag, std::string_view text);

// Nothing for the lines that carry no event of interest.
std::optional<Event> DecodeLogLine(std::string_view tag, std::string_view text);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGDECODER_H
