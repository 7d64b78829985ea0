/*
 * Presents the text inside a compressed file or a bug report zip as one plain stream of bytes.
 * Open sets up libarchive and moves to the first usable entry, so an unsuitable file fails there
 * and not in the first Read. Read then pulls data from the current entry and steps to the next
 * through NextEntry, while libarchive fetches stored bytes through the two callbacks. Once mEnded
 * is set, by the end or by an error, Read returns 0, and only Error tells the two apart.
 */
#include "ArchiveSource.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <vector>

#include "FileSource.h"
#include "TextPieces.h"

namespace wdctool {

// Lives on the heap because libarchive keeps a pointer to it between calls. The 1 MiB buffer is
// lent to libarchive and overwritten by the next read callback.
struct ArchiveSource::Stored {
    ByteSource& source;
    FileSource* seekable;
    std::vector<char> buffer = std::vector<char>(1 << 20);
};

namespace {

la_ssize_t ReadStored(struct archive* archive, void* data, const void** buffer) {
    auto* stored = static_cast<ArchiveSource::Stored*>(data);
    *buffer = stored->buffer.data();
    const size_t got = stored->source.Read(stored->buffer.data(), stored->buffer.size());
    // The source returns 0 both at its end and on failure, so its error text decides. Without this
    // check a failed read would pass for the end of the file.
    if (got == 0 && !stored->source.Error().empty()) {
        archive_set_error(archive, EIO, "%s", stored->source.Error().c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(got);
}

la_int64_t SeekStored(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* stored = static_cast<ArchiveSource::Stored*>(data);
    return stored->seekable->Seek(offset, whence);
}

// The text files of a bug report: "bugreport-<device>-<build>-<date>.txt".
bool IsBugReportText(std::string_view path) {
    const std::string_view name = BaseName(path);
    constexpr std::string_view kSuffix = ".txt";
    return StartsWith(name, "bugreport-") && name.size() >= kSuffix.size() &&
           name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

std::unique_ptr<ArchiveSource> ArchiveSource::Open(Kind kind, ByteSource& stored,
                                                   FileSource* seekable, std::string& error) {
    std::unique_ptr<ArchiveSource> source(
        new ArchiveSource(kind, std::unique_ptr<Stored>(new Stored{stored, seekable})));
    if (!source->Begin(error))
        return nullptr;
    return source;
}

ArchiveSource::ArchiveSource(Kind kind, std::unique_ptr<Stored> stored)
    : mKind(kind), mStored(std::move(stored)) {}

ArchiveSource::~ArchiveSource() {
    // Runs before the members are destroyed, so mStored is still there while libarchive shuts
    // down.
    if (mArchive != nullptr)
        archive_read_free(mArchive);
}

uint64_t ArchiveSource::StoredBytesRead() const {
    // Counts bytes as stored, before unpacking, so it can be compared with the file's size.
    return mStored->source.StoredBytesRead();
}

bool ArchiveSource::Begin(std::string& error) {
    mArchive = archive_read_new();
    if (mArchive == nullptr) {
        error = "out of memory";
        return false;
    }
    // The raw format hands over whatever the filters unpack as a single entry, which is why
    // NextEntry accepts it without looking at its name.
    if (mKind == Kind::kCompressed) {
        archive_read_support_filter_all(mArchive);
        archive_read_support_format_raw(mArchive);
    } else {
        archive_read_support_format_zip(mArchive);
    }
    archive_read_set_callback_data(mArchive, mStored.get());
    archive_read_set_read_callback(mArchive, ReadStored);
    if (mStored->seekable != nullptr && mStored->seekable->Seekable())
        archive_read_set_seek_callback(mArchive, SeekStored);
    if (archive_read_open1(mArchive) != ARCHIVE_OK || !NextEntry()) {
        // mError is set when NextEntry found the reason itself, such as a zip without a bug
        // report; otherwise libarchive's own message is used.
        error = mError.empty() ? ArchiveError() : mError;
        return false;
    }
    mFormat = mKind == Kind::kCompressed ? archive_filter_name(mArchive, 0) : "zip";
    return true;
}

// Moves to the next entry worth reading; false at the end or on an error.
bool ArchiveSource::NextEntry() {
    struct archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(mArchive, &entry);
        if (status == ARCHIVE_EOF) {
            if (mKind == Kind::kBugReportZip && mEntries == 0)
                mError = "a zip archive that holds no bugreport-*.txt";
            mEnded = true;
            return false;
        }
        // Worse results are more negative, so a mere warning still leaves a usable entry, while
        // failed and fatal results end the reading.
        if (status < ARCHIVE_WARN) {
            mError = ArchiveError();
            mEnded = true;
            return false;
        }
        if (mKind == Kind::kCompressed || IsBugReportText(archive_entry_pathname(entry))) {
            mInEntry = true;
            ++mEntries;
            return true;
        }
    }
}

size_t ArchiveSource::Read(char* buffer, size_t size) {
    while (!mEnded && size > 0) {
        // An entry that ended without a newline gets one here, as a read of a single byte, and the
        // last entry is no exception. Setting mLastByte as well keeps an empty entry that follows
        // from adding a second one.
        if (mNeedsNewline) {
            mNeedsNewline = false;
            mLastByte = buffer[0] = '\n';
            return 1;
        }
        if (!mInEntry) {
            if (!NextEntry())
                return 0;
            continue;
        }
        const la_ssize_t got = archive_read_data(mArchive, buffer, size);
        if (got > 0) {
            mLastByte = buffer[got - 1];
            return static_cast<size_t>(got);
        }
        if (got < 0) {
            mError = ArchiveError();
            mEnded = true;
            return 0;
        }
        // A read of 0 bytes ends only this entry; the loop goes on to the pending newline or the
        // next header, since returning 0 would tell the caller that everything had been read.
        mInEntry = false;
        mNeedsNewline = mLastByte != '\n';
    }
    return 0;
}

std::string ArchiveSource::ArchiveError() const {
    const char* text = archive_error_string(mArchive);
    return text != nullptr ? text : "cannot be read as an archive";
}

}  // namespace wdctool
