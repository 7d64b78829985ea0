#include "ProcTask.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brindle {
namespace {

// Reads the file `path` (relative to `directory`) into `buffer`, ended with a
// NUL; its length, 0 when it could not be read.
size_t ReadFileInto(int directory, const char* path, char* buffer, size_t size) {
    buffer[0] = '\0';  // nothing of an earlier read is left for a failed one
    const int fd = openat(directory, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t used = 0;
    for (ssize_t got; used + 1 < size && (got = read(fd, buffer + used, size - 1 - used)) > 0;)
        used += static_cast<size_t>(got);
    close(fd);
    buffer[used] = '\0';
    return used;
}

// The text right after `key` at the start of a line of a status file. The
// key may also stand inside an earlier line: a thread may be named "SigBlk:".
const char* RawValueOf(std::string_view status, std::string_view key) {
    size_t at = status.find(key);
    while (at != std::string_view::npos && at > 0 && status[at - 1] != '\n')
        at = status.find(key, at + 1);
    return at == std::string_view::npos ? nullptr : status.data() + at + key.size();
}

// The same, without the blanks that align the values.
const char* ValueOf(std::string_view status, std::string_view key) {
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

TaskDirectory::TaskDirectory(const char* path)
    : mFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), mOpenErrno(mFd < 0 ? errno : 0) {}

TaskDirectory::~TaskDirectory() {
    if (mFd >= 0)
        close(mFd);
}

int TaskDirectory::List(std::vector<pid_t>& tids) {
    tids.clear();
    if (mFd < 0)
        return mOpenErrno;
    if (lseek(mFd, 0, SEEK_SET) != 0)  // an earlier listing left its offset
        return errno;
    for (;;) {
        const ssize_t got = getdents64(mFd, mBuffer, sizeof mBuffer);
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(mBuffer + at);
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid > 0)
                tids.push_back(tid);
            at += entry->d_reclen;
        }
    }
}

std::string_view TaskDirectory::Read(pid_t tid, const char* file) {
    char path[48];
    std::snprintf(path, sizeof path, "%d/%s", static_cast<int>(tid), file);
    return {mBuffer, mFd < 0 ? 0 : ReadFileInto(mFd, path, mBuffer, sizeof mBuffer)};
}

std::optional<TaskStatus> TaskDirectory::Status(pid_t tid) {
    const std::string_view status = Read(tid, "status");
    const char* name = RawValueOf(status, "Name:\t");
    const char* state = ValueOf(status, "State:");
    const char* blocked = ValueOf(status, "SigBlk:");
    if (name == nullptr || state == nullptr || blocked == nullptr || *state == '\0')
        return std::nullopt;
    return TaskStatus{UnescapedName(name), *state, std::strtoull(blocked, nullptr, 16)};
}

// The set a sigwait or sigsuspend points at, read without trusting the
// pointer (the thread may have left the call and reused the memory).
std::optional<uint64_t> TaskDirectory::ReadSignalSet(uintptr_t address) {
    uint64_t set = 0;
    if (!mMemory.Open() || mMemory.Read(address, &set, sizeof set) != sizeof set)
        return std::nullopt;
    return set;
}

bool TaskDirectory::WaitsForSignal(pid_t tid, int signal) {
    // "<number> <arg1> ... <sp> <pc>", or "running", or "-1 <sp> <pc>".
    const std::string_view line = Read(tid, "syscall");
    char* end = nullptr;
    const long number = std::strtol(line.data(), &end, 10);
    if (end == line.data())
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

std::optional<BlockedRegisters> TaskDirectory::Registers(pid_t tid) {
    // The last two numbers of "<number> <arg1> ... <arg6> <sp> <pc>" or of
    // "-1 <sp> <pc>"; "running" has none.
    const std::string_view line = Read(tid, "syscall");
    const char* at = line.data();
    char* end = nullptr;
    std::strtol(at, &end, 10);
    if (end == at)
        return std::nullopt;
    uint64_t last[2] = {0, 0};
    size_t count = 0;
    for (at = end;; at = end) {
        const uint64_t value = std::strtoull(at, &end, 16);
        if (end == at)
            break;
        last[0] = last[1];
        last[1] = value;
        ++count;
    }
    if (count < 2 || last[0] == 0)
        return std::nullopt;
    return BlockedRegisters{static_cast<uintptr_t>(last[0]), static_cast<uintptr_t>(last[1])};
}

std::vector<std::string> TaskDirectory::KernelFrames(pid_t tid) {
    // Lines of "[<address>] <function>+0x<offset>/0x<size>".
    std::vector<std::string> frames;
    std::string_view text = Read(tid, "stack");
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const size_t space = line.find("] ");
        if (space != std::string_view::npos && space + 2 < line.size())
            frames.emplace_back(line.substr(space + 2));
    }
    return frames;
}

std::string ProcessName() {
    char commandLine[4096];
    // Through the calling thread: /proc/self names the main thread, whose
    // files are empty once it has exited (pthread_exit() in main) while the
    // other threads run on.
    ReadFileInto(AT_FDCWD, "/proc/thread-self/cmdline", commandLine, sizeof commandLine);
    return commandLine;  // up to the first NUL: the program
}

}  // namespace brindle
