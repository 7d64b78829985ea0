#include "config/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

void FileCloser::operator()(FILE* file) const {
    fclose(file);
}

FileHandle OpenRegularFile(const char* path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait forever
    // before fstat() could refuse it. On a regular file the flag changes nothing.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "r");
    if (file == nullptr)
        close(descriptor);
    return FileHandle(file);
}

}  // namespace tarn
