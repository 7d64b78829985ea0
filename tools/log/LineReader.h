// Reads a log one line at a time in bounded memory: a line longer than the
// cap is cut there and the rest of it skipped.

#ifndef WATCHDOGCDR_TOOLS_LINEREADER_H
#define WATCHDOGCDR_TOOLS_LINEREADER_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "ByteSource.h"

namespace wdctool {

class LineReader {
  public:
    static constexpr size_t kLineCap = 4 << 20;

    // Reads `source`, which must outlive the reader.
    explicit LineReader(ByteSource& source) : mSource(&source) {}
    // Reads `in`, already open; does not close it.
    explicit LineReader(FILE* in);
    ~LineReader();

    // The next line, without its newline; false at the end or on an error
    // (the source's Error says which).
    bool Next(std::string_view& line);
    size_t LinesCut() const { return mCut; }

  private:
    bool Fill();

    std::unique_ptr<ByteSource> mOwnedSource;  // for a stdio stream
    ByteSource* mSource;
    std::string mBuffer;
    size_t mStart = 0;  // of the unread part of mBuffer
    size_t mEnd = 0;
    bool mEof = false;
    bool mSkipping = false;  // inside the rest of a cut line
    size_t mCut = 0;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LINEREADER_H
