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
std::string ReadSmallFile(int directory, const char* path) {
    const int fd = openat(directory, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    size_t used = 0;
    for (ssize_t got;
         used < text.size() && (got = read(fd, &text[used], text.size() - used)) > 0;) {
        used += static_cast<size_t>(got);
    }
    close(fd);
    text.resize(used);
    return text;
}

// The text right after `key` at the start of a line of a status file. The
// key may also stand inside an earlier line: a thread may be named "SigBlk:".
const char* RawValueOf(const std::string& status, const char* key) {
    size_t at = status.find(key);
    while (at != std::string::npos && at > 0 && status[at - 1] != '\n')
        at = status.find(key, at + 1);
    return at == std::string::npos ? nullptr : status.c_str() + at + std::strlen(key);
}

// The same, without the blanks that align the values.
const char* ValueOf(const std::string& status, const char* key) {
    const char* value = RawValueOf(status, key);
    while (value != nullptr && (*value == ' ' || *value == '\t'))
        ++value;
    return value;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// The name on a "Name:" line, which one file read gives with the state and
// the mask. The kernel escapes a backslash and a newline in it: as two
// characters ("\\", "\n") today, in octal ("\134", "\012") before 5.x.
std::string UnescapedName(const char* value) {
    std::string name;
    for (const char* at = value; *at != '\0' && *at != '\n'; ++at) {
        if (*at != '\\') {
            name += *at;
        } else if (at[1] == 'n') {
            name += '\n';
            ++at;
        } else if (at[1] == '\\') {
            name += '\\';
            ++at;
        } else if (IsOctal(at[1]) && IsOctal(at[2]) && IsOctal(at[3])) {
            name += static_cast<char>((at[1] - '0') * 64 + (at[2] - '0') * 8 + (at[3] - '0'));
            at += 3;
        } else {
            name += *at;
        }
    }
    return name;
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

TaskDirectory::TaskDirectory() : mFd(open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

TaskDirectory::~TaskDirectory() {
    if (mFd >= 0)
        close(mFd);
}

std::vector<pid_t> TaskDirectory::List() const {
    std::vector<pid_t> tids;
    const int fd = mFd >= 0 ? dup(mFd) : -1;
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return tids;
    }
    rewinddir(dir);  // the duplicate shares its offset with every earlier listing
    while (const dirent* entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid > 0)
            tids.push_back(tid);
    }
    closedir(dir);
    return tids;
}

std::string TaskDirectory::Read(pid_t tid, const char* file) const {
    char path[48];
    std::snprintf(path, sizeof path, "%d/%s", static_cast<int>(tid), file);
    return ReadSmallFile(mFd, path);
}

std::optional<TaskStatus> TaskDirectory::Status(pid_t tid) const {
    const std::string status = Read(tid, "status");
    const char* name = RawValueOf(status, "Name:\t");
    const char* state = ValueOf(status, "State:");
    const char* blocked = ValueOf(status, "SigBlk:");
    if (name == nullptr || state == nullptr || blocked == nullptr || *state == '\0')
        return std::nullopt;
    return TaskStatus{UnescapedName(name), *state, std::strtoull(blocked, nullptr, 16)};
}

bool TaskDirectory::WaitsForSignal(pid_t tid, int signal) const {
    // "<number> <arg1> ... <sp> <pc>", or "running", or "-1 <sp> <pc>".
    const std::string line = Read(tid, "syscall");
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
    const std::string commandLine = ReadSmallFile(AT_FDCWD, "/proc/self/cmdline");
    return commandLine.substr(0, commandLine.find('\0'));
}

}  // namespace brindle
