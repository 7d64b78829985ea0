// Text for the terminal: control bytes of names and log lines shown as \xHH
// so that they can neither break a line nor drive the terminal.

#ifndef WATCHDOGCDR_TOOLS_VISIBLETEXT_H
#define WATCHDOGCDR_TOOLS_VISIBLETEXT_H

#include <string>
#include <string_view>

namespace wdctool {

std::string VisibleText(std::string_view text);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_VISIBLETEXT_H
