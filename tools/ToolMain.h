// The whole tool behind main(): reads the command line and the scenario,
// checks everything, then plays the scenario and reports.

#ifndef WATCHDOGCDR_TOOLS_TOOLMAIN_H
#define WATCHDOGCDR_TOOLS_TOOLMAIN_H

#include <string>
#include <vector>

namespace wdctool {

// Exit status: 0 every expected diagnostic seen, 1 some missing (or the
// trace could not be written), 2 bad command line, scenario or set-up.
int ToolMain(const std::vector<std::string>& args);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TOOLMAIN_H
