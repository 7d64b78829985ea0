// A source whose first bytes are read ahead, to tell what it holds before it
// is read (a log, a compressed file, an archive, a program), and then handed
// out first, so that a pipe loses nothing to the look.

#ifndef WATCHDOGCDR_TOOLS_PEEKEDSOURCE_H
#define WATCHDOGCDR_TOOLS_PEEKEDSOURCE_H

#include <string>
#include <string_view>

#include "ByteSource.h"

namespace wdctool {

class PeekedSource : public ByteSource {
  public:
    static constexpr size_t kHeadBytes = 4096;

    // Reads the head of `source`, which must outlive this object.
    explicit PeekedSource(ByteSource& source);

    // Up to kHeadBytes of the start: fewer only when the source is shorter
    // or failed (Error says so).
    std::string_view Head() const { return mHead; }

    size_t Read(char* buffer, size_t size) override;
    std::string Error() const override { return mSource.Error(); }
    uint64_t StoredBytesRead() const override { return mSource.StoredBytesRead(); }

  private:
    ByteSource& mSource;
    std::string mHead;
    size_t mServed = 0;  // of the head, handed out by Read
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_PEEKEDSOURCE_H
