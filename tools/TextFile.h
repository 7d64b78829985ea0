// Reads a whole file that a user named: a scenario, or the configuration it
// points to. Only regular files, since reading a FIFO or a device could block
// or never end.

#ifndef WATCHDOGCDR_TOOLS_TEXTFILE_H
#define WATCHDOGCDR_TOOLS_TEXTFILE_H

#include <string>

namespace wdctool {

// False, with the reason in `error`, when the file cannot be read whole.
bool ReadRegularFile(const std::string& path, std::string& text, std::string& error);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TEXTFILE_H
