#include "ReadAheadSource.h"

#include <algorithm>
#include <cstring>

namespace wdctool {

using watchdogcdr::MutexLock;

ReadAheadSource::~ReadAheadSource() {
    {
        MutexLock lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
}

size_t ReadAheadSource::Read(char* buffer, size_t size) {
    if (!mThread.joinable())
        mThread = std::thread([this] { ReadAhead(); });
    MutexLock lock(mMutex);
    mChanged.wait(lock.Unique(),
                  [this]() WDC_REQUIRES(mMutex) { return !mFilled.empty() || mEnded; });
    if (mFilled.empty())
        return 0;
    const std::vector<char>& front = mFilled.front();
    const size_t n = std::min(size, front.size() - mTaken);
    std::memcpy(buffer, front.data() + mTaken, n);
    mTaken += n;
    if (mTaken == front.size()) {
        mFilled.pop_front();
        mTaken = 0;
        mChanged.notify_all();
    }
    return n;
}

std::string ReadAheadSource::Error() const {
    MutexLock lock(mMutex);
    return mError;
}

void ReadAheadSource::ReadAhead() {
    while (true) {
        std::vector<char> chunk(kChunkBytes);
        size_t got = 0;
        while (got < chunk.size()) {
            const size_t n = mSource.Read(chunk.data() + got, chunk.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        chunk.resize(got);
        mStoredBytes = mSource.StoredBytesRead();
        MutexLock lock(mMutex);
        if (got > 0)
            mFilled.push_back(std::move(chunk));
        if (got < kChunkBytes) {
            mEnded = true;
            mError = mSource.Error();
        }
        mChanged.notify_all();
        mChanged.wait(lock.Unique(), [this]() WDC_REQUIRES(mMutex) {
            return mFilled.size() < kChunks || mStopping;
        });
        if (mEnded || mStopping)
            return;
    }
}

}  // namespace wdctool
