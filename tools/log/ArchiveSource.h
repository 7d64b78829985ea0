// What a compressed file or a device's bug report holds, read through
// libarchive as it is read, never unpacked to disk: the one file of a gzip,
// xz, bzip2, zstd or lz4 stream, or the bugreport-*.txt entries of a zip
// (a newline between two entries, so that their lines never join).

#ifndef WATCHDOGCDR_TOOLS_ARCHIVESOURCE_H
#define WATCHDOGCDR_TOOLS_ARCHIVESOURCE_H

#include <memory>
#include <string>

#include "ByteSource.h"

struct archive;

namespace wdctool {

class FileSource;

class ArchiveSource : public ByteSource {
  public:
    enum class Kind { kCompressed, kBugReportZip };
    struct Stored;  // what libarchive's read and seek callbacks read

    // Reads `stored`, which must outlive this object; `seekable`, when not
    // null, is the same file, which a zip is then read by its central
    // directory through. nullptr, with the reason in `error`, when it is not
    // an archive of that kind or, for a zip, holds no bug report.
    static std::unique_ptr<ArchiveSource> Open(Kind kind, ByteSource& stored, FileSource* seekable,
                                               std::string& error);
    ~ArchiveSource() override;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;

    // "gzip", "xz", ...; "zip" for a bug report.
    const std::string& Format() const { return mFormat; }

    size_t Read(char* buffer, size_t size) override;
    std::string Error() const override { return mError; }
    uint64_t StoredBytesRead() const override;

  private:
    ArchiveSource(Kind kind, std::unique_ptr<Stored> stored);
    bool Begin(std::string& error);
    bool NextEntry();
    std::string ArchiveError() const;

    Kind mKind;
    std::unique_ptr<Stored> mStored;
    struct archive* mArchive = nullptr;
    std::string mFormat;
    std::string mError;
    bool mInEntry = false;
    bool mEnded = false;
    size_t mEntries = 0;         // read or being read
    bool mNeedsNewline = false;  // the last entry's last byte was no newline
    char mLastByte = '\n';
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_ARCHIVESOURCE_H
