#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wdctool {

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string& error) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<FileSource> source(new FileSource(fd, !standardInput));
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a directory";
        return nullptr;
    }
    source->mSeekable = S_ISREG(status.st_mode);
    source->mSize = source->mSeekable ? static_cast<uint64_t>(status.st_size) : 0;
    return source;
}

FileSource::~FileSource() {
    if (mOwned)
        close(mFd);
}

int64_t FileSource::Seek(int64_t offset, int whence) {
    if (!mSeekable)
        return -1;
    const off_t at = lseek(mFd, static_cast<off_t>(offset), whence);
    if (at >= 0)
        mConsumed = static_cast<uint64_t>(at);
    return at;
}

size_t FileSource::Read(char* buffer, size_t size) {
    while (true) {
        const ssize_t n = read(mFd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            mError = std::strerror(errno);
            return 0;
        }
        mConsumed += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    }
}

}  // namespace wdctool
