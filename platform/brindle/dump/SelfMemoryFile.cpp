#include "SelfMemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace brindle {

SelfMemoryFile::~SelfMemoryFile() {
    if (mFd >= 0 && mPid == getpid() && StillOurs())
        close(mFd);
}

bool SelfMemoryFile::StillOurs() const {
    struct stat status;
    return fstat(mFd, &status) == 0 && status.st_dev == mDevice && status.st_ino == mInode;
}

bool SelfMemoryFile::Open() {
    const pid_t pid = getpid();
    if (mFd >= 0) {
        const bool stillOurs = StillOurs();
        if (stillOurs && mPid == pid)
            return true;
        // After fork() it is the parent's file; a descriptor that is no
        // longer ours is the host's now, and stays open.
        if (stillOurs)
            close(mFd);
        mFd = -1;
    }
    // The calling thread's file, not the process's: a main thread that has
    // exited takes /proc/self/mem with it. Once open, the file reads the
    // process's memory whichever thread reads it, and for as long as the
    // process lives.
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/mem", static_cast<int>(gettid()));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    mFd = fd;
    mPid = pid;
    mDevice = status.st_dev;
    mInode = status.st_ino;
    return true;
}

size_t SelfMemoryFile::Read(uint64_t addr, void* dst, size_t size) {
    if (mFd < 0) {
        mRefused = true;
        return 0;
    }
    // The file's offsets are signed: the top half of the address space (the
    // kernel's) cannot be asked for, and holds nothing of ours.
    constexpr uint64_t kLastOffset = static_cast<uint64_t>(std::numeric_limits<off64_t>::max());
    if (addr > kLastOffset)
        return 0;
    if (size > kLastOffset - addr)
        size = static_cast<size_t>(kLastOffset - addr);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread64(mFd, static_cast<char*>(dst) + done, size - done,
                                  static_cast<off64_t>(addr + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO and EFAULT are an unmapped page; anything else is a refusal.
        if (n < 0 && errno != EIO && errno != EFAULT)
            mRefused = true;
        break;
    }
    return done;
}

bool SelfMemoryFile::TakeRefused() {
    const bool refused = mRefused;
    mRefused = false;
    return refused;
}

}  // namespace brindle
