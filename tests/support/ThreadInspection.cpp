#include "ThreadInspection.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>

namespace testsupport {

namespace {

std::vector<pid_t> ReadThreadsNamed(const std::string& name) {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    if (dir != nullptr)
        closedir(dir);
    return tids;
}

}  // namespace

// The kernel lists /proc/self/task by position: a thread that exits during
// the listing shifts the rest, and a live thread can be skipped. Two
// listings that agree had no exit between them that could hide one.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
    std::vector<pid_t> tids = ReadThreadsNamed(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<pid_t> again = ReadThreadsNamed(name);
        if (again == tids)
            break;
        tids = std::move(again);
    }
    return tids;
}

bool ThreadExists(pid_t tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

uint64_t BlockedSignalsOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    ADD_FAILURE() << "no SigBlk for " << tid;
    return 0;
}

bool ConfineToFewerCpus() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        return false;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_CLR(cpu, &cpus);
            break;
        }
    }
    return sched_setaffinity(0, sizeof cpus, &cpus) == 0;
}

}  // namespace testsupport
