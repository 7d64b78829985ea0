// Where the bytes of a log come from: a file or pipe as it lies, or what an
// archive or a compressed file holds. LineReader cuts them into lines.

#ifndef WATCHDOGCDR_TOOLS_BYTESOURCE_H
#define WATCHDOGCDR_TOOLS_BYTESOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace wdctool {

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Up to `size` bytes into `buffer`; 0 at the end or on an error.
    virtual size_t Read(char* buffer, size_t size) = 0;
    // Why reading stopped early; empty when it came to the end.
    virtual std::string Error() const = 0;
    // How much of the input as stored has been consumed (a compressed
    // file's compressed bytes): progress, against the stored size.
    virtual uint64_t StoredBytesRead() const = 0;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_BYTESOURCE_H
