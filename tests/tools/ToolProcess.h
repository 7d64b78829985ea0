// Runs the watchdogcdr program as a user would and collects what it printed.

#ifndef WATCHDOGCDR_TESTS_TOOLS_TOOLPROCESS_H
#define WATCHDOGCDR_TESTS_TOOLS_TOOLPROCESS_H

#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`, standard input empty, in `directory` (empty:
// this process's), with `extraEnvironment` ("NAME=value") added to this
// process's environment.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& directory = "",
                   const std::vector<std::string>& extraEnvironment = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace tooltest

#endif  // WATCHDOGCDR_TESTS_TOOLS_TOOLPROCESS_H
