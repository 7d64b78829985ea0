#include "PeekedSource.h"

#include <algorithm>
#include <cstring>

namespace wdctool {

PeekedSource::PeekedSource(ByteSource& source) : mSource(source) {
    mHead.resize(kHeadBytes);
    size_t got = 0;
    // A pipe may hand out less than asked for before its end.
    while (got < kHeadBytes) {
        const size_t n = mSource.Read(mHead.data() + got, kHeadBytes - got);
        if (n == 0)
            break;
        got += n;
    }
    mHead.resize(got);
}

size_t PeekedSource::Read(char* buffer, size_t size) {
    if (mServed == mHead.size())
        return mSource.Read(buffer, size);
    const size_t n = std::min(size, mHead.size() - mServed);
    std::memcpy(buffer, mHead.data() + mServed, n);
    mServed += n;
    return n;
}

}  // namespace wdctool
