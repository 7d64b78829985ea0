// The logs that the command line names: each file as given, each directory
// replaced by the files under it, in the order of their paths. A file named
// on its own that is no log stops the command; one found in a directory
// that is no log (a program, an archive without a bug report) is passed
// over with a note.

#ifndef WATCHDOGCDR_TOOLS_LOGLIST_H
#define WATCHDOGCDR_TOOLS_LOGLIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace wdctool {

struct LogList {
    std::vector<std::string> paths;    // "-" for standard input
    uint64_t storedBytes = 0;          // of the regular files among them
    std::vector<std::string> skipped;  // "path: why", found in a directory
    std::string error;                 // "path: why"; empty when every name was good
};

LogList ListLogs(const std::vector<std::string>& names);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGLIST_H
