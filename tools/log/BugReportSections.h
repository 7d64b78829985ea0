// Picks the logcat sections out of a device's bug report (the text dumpstate
// writes): each starts with a line such as
//   ------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------
// and ends with
//   ------ 0.470s was the duration of 'SYSTEM LOG' ------
// Every other section (dumpsys, the kernel's log, files) is left out, since
// its lines may quote the library's without being its log. A new section's
// header also ends a logcat section whose end line is missing.

#ifndef WATCHDOGCDR_TOOLS_BUGREPORTSECTIONS_H
#define WATCHDOGCDR_TOOLS_BUGREPORTSECTIONS_H

#include <string>
#include <string_view>

namespace wdctool {

class BugReportSections {
  public:
    // Does the text begin as a bug report does ("====...", "== dumpstate: ...")?
    static bool IsBugReport(std::string_view head);

    // Whether `line`, the next of the report, is a line of a logcat section
    // (the section's own header and end lines are not).
    bool Keep(std::string_view line);

  private:
    std::string mSection;  // the logcat section's name; empty outside one
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_BUGREPORTSECTIONS_H
