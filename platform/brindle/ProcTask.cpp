#include "ProcTask.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brindle {
namespace {

// Reads a small /proc file whole (status is under 2 KiB); empty when it could
// not be read.
std::string ReadSmallFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    size_t used = 0;
    for (ssize_t got; used < text.size() &&
                      (got = read(fd, &text[used], text.size() - used)) > 0;) {
        used += static_cast<size_t>(got);
    }
    close(fd);
    text.resize(used);
    return text;
}

std::string TaskPath(pid_t tid, const char* file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), file);
    return path;
}

// The text after "<key>\t" on its line of a status file.
const char* ValueOf(const std::string& status, const char* key) {
    const size_t at = status.find(key);
    if (at == std::string::npos || (at > 0 && status[at - 1] != '\n'))
        return nullptr;
    const char* value = status.c_str() + at + std::strlen(key);
    while (*value == ' ' || *value == '\t')
        ++value;
    return value;
}

// The set a sigwait or sigsuspend points at, read without trusting the
// pointer: the thread may have left the call and reused the memory.
std::optional<uint64_t> ReadSignalSet(uintptr_t address) {
    uint64_t set = 0;
    iovec local{&set, sizeof set};
    iovec remote{reinterpret_cast<void*>(address), sizeof set};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != sizeof set)
        return std::nullopt;
    return set;
}

bool IsSignalWaitCall(long number) {
    return number == SYS_rt_sigtimedwait
#if defined(SYS_rt_sigtimedwait_time64)
           || number == SYS_rt_sigtimedwait_time64
#endif
        ;
}

bool IsPauseCall(long number) {
#if defined(SYS_pause)
    return number == SYS_pause;
#else
    (void)number;
    return false;
#endif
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
    // The name comes from comm rather than from "Name:", which the kernel escapes.
    std::string name = ReadSmallFile(TaskPath(tid, "comm").c_str());
    const std::string status = ReadSmallFile(TaskPath(tid, "status").c_str());
    const char* state = ValueOf(status, "State:");
    const char* blocked = ValueOf(status, "SigBlk:");
    if (name.empty() || state == nullptr || blocked == nullptr || *state == '\0')
        return std::nullopt;
    if (name.back() == '\n')
        name.pop_back();
    return TaskStatus{std::move(name), *state, std::strtoull(blocked, nullptr, 16)};
}

bool WaitsForSignal(pid_t tid, int signal) {
    // "<number> <arg1> ... <sp> <pc>", or "running", or "-1 <sp> <pc>".
    const std::string line = ReadSmallFile(TaskPath(tid, "syscall").c_str());
    char* end = nullptr;
    const long number = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str())
        return false;
    if (IsPauseCall(number))
        return true;
    const bool waits = IsSignalWaitCall(number);
    if (!waits && number != SYS_rt_sigsuspend)
        return false;
    const uintptr_t setAddress = static_cast<uintptr_t>(std::strtoull(end, nullptr, 16));
    const std::optional<uint64_t> set = ReadSignalSet(setAddress);
    if (!set)
        return waits;  // an unreadable set: assume the worst of a sigwait
    // A sigwait takes the signals of its set; a sigsuspend ends on those its
    // temporary mask leaves unblocked.
    return waits ? InSignalSet(*set, signal) : !InSignalSet(*set, signal);
}

std::string ProcessName() {
    const std::string commandLine = ReadSmallFile("/proc/self/cmdline");
    return commandLine.substr(0, commandLine.find('\0'));
}

}  // namespace brindle
