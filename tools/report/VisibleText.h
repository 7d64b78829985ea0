// Text for the terminal: control bytes of names and log lines, and bytes that
// are not part of valid UTF-8, shown as \xHH, so that they can neither break
// a line nor drive the terminal, and a name reads the same in every output.

#ifndef WATCHDOGCDR_TOOLS_VISIBLETEXT_H
#define WATCHDOGCDR_TOOLS_VISIBLETEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace wdctool {

std::string VisibleText(std::string_view text);

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_VISIBLETEXT_H
