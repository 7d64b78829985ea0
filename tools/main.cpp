// watchdogcdr: see the README, or run `watchdogcdr --help`.
#include <string>
#include <vector>

#include "ToolMain.h"

int main(int argc, char** argv) {
    return wdctool::ToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
