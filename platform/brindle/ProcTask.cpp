#include "ProcTask.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brindle {
namespace {

std::string TaskPath(pid_t tid, const char* file) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return line;
}

// Fills state and mask from the "State:" and "SigBlk:" lines; false when the
// file could not be read or lacks one of them.
bool ReadStateAndMask(pid_t tid, TaskStatus& status) {
    std::ifstream in(TaskPath(tid, "status"));
    bool haveState = false;
    bool haveMask = false;
    std::string line;
    while (std::getline(in, line) && !(haveState && haveMask)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "State:") {
            haveState = static_cast<bool>(fields >> status.state);
        } else if (key == "SigBlk:") {
            std::string hex;
            haveMask = static_cast<bool>(fields >> hex);
            status.blockedMask = std::strtoull(hex.c_str(), nullptr, 16);
        }
    }
    return haveState && haveMask;
}

}  // namespace

std::vector<pid_t> ListTasks() {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return tids;
    while (const dirent* entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid > 0)
            tids.push_back(tid);
    }
    closedir(dir);
    return tids;
}

std::optional<TaskStatus> ReadTaskStatus(pid_t tid) {
    TaskStatus status{};
    // The name comes from comm rather than from "Name:", which the kernel escapes.
    std::optional<std::string> name = ReadFirstLine(TaskPath(tid, "comm"));
    if (!name || !ReadStateAndMask(tid, status))
        return std::nullopt;
    status.name = std::move(*name);
    return status;
}

}  // namespace brindle
