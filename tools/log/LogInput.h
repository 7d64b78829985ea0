// A log named by the user, read whatever it comes in: a text log as it lies,
// a compressed one (gzip, xz, bzip2, zstd, lz4) or a device's bug report
// (its zip, or its text), of which only the logcat sections are read. What is
// not a log (an empty file, a program, other binary data) is refused with a
// word on what it is, before anything is read.

#ifndef WATCHDOGCDR_TOOLS_LOGINPUT_H
#define WATCHDOGCDR_TOOLS_LOGINPUT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ArchiveSource.h"
#include "BugReportSections.h"
#include "FileSource.h"
#include "LineReader.h"
#include "PeekedSource.h"
#include "ReadAheadSource.h"

namespace wdctool {

// What a file holds, told from its first bytes.
enum class Content { kText, kEmpty, kCompressed, kZip, kElf, kBinary };
Content ContentOf(std::string_view head);

class LogInput {
  public:
    // `path` "-" is standard input. nullptr, with `error` saying why ("is
    // empty", "is an ELF file (a program or a library), not a log"), when
    // it is no log.
    static std::unique_ptr<LogInput> Open(const std::string& path, std::string& error);

    // The next line of the log, without its newline; false at the end.
    bool Next(std::string_view& line);
    // The number of that line in the file (a bug report's text counted
    // whole, its other sections too), from 1.
    size_t LineNumber() const { return mLineNumber; }

    // How the log is stored: "" as text, else "gzip", "xz", ..., "bug report
    // zip" or "bug report".
    const std::string& Container() const { return mContainer; }
    // Why reading stopped before the end; empty when it did not.
    std::string Error() const;
    size_t LinesCut() const { return mLines->LinesCut(); }
    // The size of the file as stored, 0 for a pipe, and how far into it the
    // reading is: progress.
    uint64_t StoredSize() const { return mFile->Size(); }
    uint64_t StoredBytesRead() const;

  private:
    LogInput() = default;
    bool OpenArchive(Content content, std::string& error);
    ByteSource& Top();

    std::unique_ptr<FileSource> mFile;
    std::unique_ptr<PeekedSource> mPeeked;
    std::unique_ptr<ArchiveSource> mArchive;
    std::unique_ptr<PeekedSource> mPeekedContent;  // the head of what the archive holds
    std::unique_ptr<ReadAheadSource> mReadAhead;   // inflates it while lines are decoded
    std::unique_ptr<LineReader> mLines;
    std::optional<BugReportSections> mSections;
    std::string mContainer;
    size_t mLineNumber = 0;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_LOGINPUT_H
