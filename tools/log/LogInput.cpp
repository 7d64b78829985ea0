#include "LogInput.h"

#include <unistd.h>

#include "TextPieces.h"

namespace wdctool {
namespace {

// Magic numbers of the compressed formats libarchive reads.
constexpr std::string_view kCompressedMagic[] = {
    std::string_view("\x1f\x8b", 2),  // gzip
    std::string_view("\xfd"
                     "7zXZ\x00",
                     6),                      // xz
    std::string_view("\x28\xb5\x2f\xfd", 4),  // zstd
    std::string_view("\x04\x22\x4d\x18", 4),  // lz4
    std::string_view("BZh", 3),               // bzip2, followed by a digit
};

// A text log holds no NUL and few control bytes: tabs, line ends, the
// escapes of logcat's colours.
bool LooksBinary(std::string_view head) {
    size_t control = 0;
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            return true;
        const bool allowed = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' ||
                             byte == '\v' || byte == '\b' || byte == 0x1b;
        control += byte < 0x20 && !allowed ? 1 : 0;
    }
    return control * 10 > head.size();
}

// "is empty", "is an ELF file ...": what stands where a log should.
std::string NotALog(Content content) {
    switch (content) {
        case Content::kElf:
            return "an ELF file (a program or a library)";
        case Content::kZip:
            return "a zip archive";
        case Content::kCompressed:
            return "compressed data";
        default:
            return "binary data";
    }
}

}  // namespace

Content ContentOf(std::string_view head) {
    if (head.empty())
        return Content::kEmpty;
    if (StartsWith(head,
                   "\x7f"
                   "ELF"))
        return Content::kElf;
    if (StartsWith(head, std::string_view("PK\x03\x04", 4)) ||
        StartsWith(head, std::string_view("PK\x05\x06", 4)))
        return Content::kZip;
    for (const std::string_view magic : kCompressedMagic) {
        const bool bzip2Digit =
            magic != "BZh" || (head.size() > 3 && head[3] >= '1' && head[3] <= '9');
        if (StartsWith(head, magic) && bzip2Digit)
            return Content::kCompressed;
    }
    return LooksBinary(head) ? Content::kBinary : Content::kText;
}

std::unique_ptr<LogInput> LogInput::Open(const std::string& path, std::string& error) {
    std::unique_ptr<LogInput> input(new LogInput());
    input->mFile = FileSource::Open(path, error);
    if (input->mFile == nullptr)
        return nullptr;
    input->mPeeked = std::make_unique<PeekedSource>(*input->mFile);
    if (input->mPeeked->Head().empty() && !input->mFile->Error().empty()) {
        error = input->mFile->Error();
        return nullptr;
    }
    const Content content = ContentOf(input->mPeeked->Head());
    if (content == Content::kCompressed || content == Content::kZip) {
        if (!input->OpenArchive(content, error))
            return nullptr;
    } else if (content != Content::kText) {
        error = content == Content::kEmpty ? "is empty" : "is " + NotALog(content) + ", not a log";
        return nullptr;
    } else if (BugReportSections::IsBugReport(input->mPeeked->Head())) {
        input->mSections.emplace();
        input->mContainer = "bug report";
    }
    input->mLines = std::make_unique<LineReader>(input->Top());
    return input;
}

// A regular file is read by libarchive from its start (a zip by its central
// directory, at its end); a pipe through the bytes already looked at.
bool LogInput::OpenArchive(Content content, std::string& error) {
    const bool zip = content == Content::kZip;
    ByteSource* stored = mPeeked.get();
    if (mFile->Seekable() && mFile->Seek(0, SEEK_SET) == 0) {
        mPeeked.reset();
        stored = mFile.get();
    }
    const auto kind = zip ? ArchiveSource::Kind::kBugReportZip : ArchiveSource::Kind::kCompressed;
    std::string why;
    FileSource* seekable = stored == mFile.get() ? mFile.get() : nullptr;
    mArchive = ArchiveSource::Open(kind, *stored, seekable, why);
    if (mArchive == nullptr) {
        const bool told = StartsWith(why, "a zip archive");
        error = told  ? "is " + why
                : zip ? "is a zip archive that cannot be read: " + why
                      : "is compressed data that cannot be read: " + why;
        return false;
    }
    mPeekedContent = std::make_unique<PeekedSource>(*mArchive);
    const std::string_view head = mPeekedContent->Head();
    const Content inside = ContentOf(head);
    mContainer = zip ? "bug report zip" : mArchive->Format();
    if (inside == Content::kEmpty && !mArchive->Error().empty()) {
        error = "is " + mContainer + " data that cannot be read: " + mArchive->Error();
        return false;
    }
    if (inside == Content::kEmpty) {
        error = zip ? "is a zip archive whose bug report is empty"
                    : "is " + mContainer + " data that holds nothing";
        return false;
    }
    if (inside != Content::kText) {
        error = (zip ? "is a zip archive whose bug report is " : "is " + mContainer + " data of ") +
                NotALog(inside) + ", not a log";
        return false;
    }
    if (zip || BugReportSections::IsBugReport(head))
        mSections.emplace();
    mReadAhead = std::make_unique<ReadAheadSource>(*mPeekedContent);
    return true;
}

ByteSource& LogInput::Top() {
    if (mReadAhead != nullptr)
        return *mReadAhead;
    return *mPeeked;
}

// The file is read on the read-ahead thread when there is one.
uint64_t LogInput::StoredBytesRead() const {
    if (mReadAhead != nullptr)
        return mReadAhead->StoredBytesRead();
    return mFile->StoredBytesRead();
}

bool LogInput::Next(std::string_view& line) {
    while (mLines->Next(line)) {
        ++mLineNumber;
        if (!mSections || mSections->Keep(line))
            return true;
    }
    return false;
}

std::string LogInput::Error() const {
    if (mReadAhead != nullptr)
        return mReadAhead->Error();
    return mFile->Error();
}

}  // namespace wdctool
