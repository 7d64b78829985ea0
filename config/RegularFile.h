// Opens the configuration file for reading only when it is a regular file.
// Anything else at that path (a directory, a FIFO, a device) could make the
// reader block or read without end inside the camera service.

#ifndef WATCHDOGCDR_CONFIG_REGULARFILE_H
#define WATCHDOGCDR_CONFIG_REGULARFILE_H

#include <cstdio>
#include <memory>

namespace tarn {

struct FileCloser {
    void operator()(FILE* file) const;
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Null when `path` cannot be opened or, after symbolic links are followed,
// does not name a regular file. The check is made on the opened descriptor, so
// the file that was checked is the file that is read.
FileHandle OpenRegularFile(const char* path);

}  // namespace tarn

#endif  // WATCHDOGCDR_CONFIG_REGULARFILE_H
