#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wdctool {
namespace {

bool Fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& text, std::string& error) {
    // O_NONBLOCK so that opening a FIFO cannot hang before fstat has refused it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail(error, std::strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return Fail(error, "not a regular file");
    }
    text.clear();
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    const int readError = errno;
    close(fd);
    if (got < 0)
        return Fail(error, std::strerror(readError));
    return true;
}

}  // namespace wdctool
