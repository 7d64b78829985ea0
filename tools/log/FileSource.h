// A file, a pipe or standard input read as it lies.

#ifndef WATCHDOGCDR_TOOLS_FILESOURCE_H
#define WATCHDOGCDR_TOOLS_FILESOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "ByteSource.h"

namespace wdctool {

class FileSource : public ByteSource {
  public:
    // `path` "-" is standard input, which is left open. nullptr, with the
    // reason in `error`, when it cannot be opened.
    static std::unique_ptr<FileSource> Open(const std::string& path, std::string& error);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // A regular file's size; 0 for a pipe.
    uint64_t Size() const { return mSize; }
    bool Seekable() const { return mSeekable; }
    // lseek(2) on a regular file; -1 on a pipe.
    int64_t Seek(int64_t offset, int whence);

    size_t Read(char* buffer, size_t size) override;
    std::string Error() const override { return mError; }
    uint64_t StoredBytesRead() const override { return mConsumed; }

  private:
    FileSource(int fd, bool owned) : mFd(fd), mOwned(owned) {}

    int mFd;
    bool mOwned;
    bool mSeekable = false;
    uint64_t mSize = 0;
    uint64_t mConsumed = 0;
    std::string mError;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_FILESOURCE_H
