#include "LineReader.h"

#include <cstring>

namespace wdctool {
namespace {

constexpr size_t kChunk = 1 << 20;

class StdioSource : public ByteSource {
  public:
    explicit StdioSource(FILE* in) : mIn(in) {}
    size_t Read(char* buffer, size_t size) override {
        const size_t got = std::fread(buffer, 1, size, mIn);
        mRead += got;
        return got;
    }
    std::string Error() const override { return std::ferror(mIn) != 0 ? "read error" : ""; }
    uint64_t StoredBytesRead() const override { return mRead; }

  private:
    FILE* mIn;
    uint64_t mRead = 0;
};

}  // namespace

LineReader::LineReader(FILE* in)
    : mOwnedSource(std::make_unique<StdioSource>(in)), mSource(mOwnedSource.get()) {}

LineReader::~LineReader() = default;

bool LineReader::Next(std::string_view& line) {
    while (true) {
        const char* begin = mBuffer.data() + mStart;
        const void* newline = std::memchr(begin, '\n', mEnd - mStart);
        if (newline != nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(newline) - begin);
            const bool skipped = mSkipping;
            mSkipping = false;
            line = std::string_view(begin, length);
            mStart += length + 1;
            if (skipped)
                continue;
            return true;
        }
        if (mEnd - mStart >= kLineCap) {
            // Hand out the first kLineCap bytes; drop the rest up to the newline.
            line = std::string_view(begin, kLineCap);
            mStart += kLineCap;
            if (mSkipping)
                continue;
            mSkipping = true;
            ++mCut;
            return true;
        }
        if (mEof || !Fill()) {
            if (mEnd == mStart || mSkipping)
                return false;
            line = std::string_view(mBuffer.data() + mStart, mEnd - mStart);
            mStart = mEnd;
            return true;
        }
    }
}

// Moves the unread part to the front and reads a chunk after it.
bool LineReader::Fill() {
    if (mStart > 0) {
        std::memmove(mBuffer.data(), mBuffer.data() + mStart, mEnd - mStart);
        mEnd -= mStart;
        mStart = 0;
    }
    if (mBuffer.size() < mEnd + kChunk)
        mBuffer.resize(mEnd + kChunk);
    const size_t got = mSource->Read(mBuffer.data() + mEnd, kChunk);
    mEnd += got;
    if (got == 0) {
        mEof = true;
        return false;
    }
    return true;
}

}  // namespace wdctool
