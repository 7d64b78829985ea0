// Reads another source on a thread of its own, a few chunks ahead of its
// reader: a compressed log is then inflated while its lines are decoded,
// instead of in turn with them. Memory: kChunks chunks of kChunkBytes.

#ifndef WATCHDOGCDR_TOOLS_READAHEADSOURCE_H
#define WATCHDOGCDR_TOOLS_READAHEADSOURCE_H

#include <WatchDogCdrThreadAnnotations.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ByteSource.h"

namespace wdctool {

class ReadAheadSource : public ByteSource {
  public:
    static constexpr size_t kChunkBytes = 256 << 10;
    static constexpr size_t kChunks = 4;

    // Reads `source`, which must outlive this object, once the first Read
    // asks; only that thread reads it from then on.
    explicit ReadAheadSource(ByteSource& source) : mSource(source) {}
    // Stops the thread after the chunk it is reading.
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    size_t Read(char* buffer, size_t size) override WDC_EXCLUDES(mMutex);
    std::string Error() const override WDC_EXCLUDES(mMutex);
    uint64_t StoredBytesRead() const override { return mStoredBytes; }

  private:
    void ReadAhead() WDC_EXCLUDES(mMutex);

    ByteSource& mSource;
    std::thread mThread;
    std::atomic<uint64_t> mStoredBytes{0};
    mutable watchdogcdr::Mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::vector<char>> mFilled WDC_GUARDED_BY(mMutex);
    size_t mTaken WDC_GUARDED_BY(mMutex) = 0;  // of the front chunk, by Read
    bool mEnded WDC_GUARDED_BY(mMutex) = false;
    bool mStopping WDC_GUARDED_BY(mMutex) = false;
    std::string mError WDC_GUARDED_BY(mMutex);
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_READAHEADSOURCE_H
