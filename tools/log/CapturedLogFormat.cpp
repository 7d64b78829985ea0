#include "CapturedLogFormat.h"

#include <android/log.h>

#include "TextPieces.h"

namespace wdctool {
namespace {

// A tag as the formats pad it to line up their columns.
std::string_view WithoutTrailingSpaces(std::string_view tag) {
    while (!tag.empty() && tag.back() == ' ')
        tag.remove_suffix(1);
    return tag;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// logcat -v color wraps a line in "ESC[38;5;<n>m" ... "ESC[0m".
std::string_view WithoutColor(std::string_view line) {
    constexpr std::string_view kReset = "\x1b[0m";
    if (!StartsWith(line, "\x1b["))
        return line;
    size_t end = 2;
    while (end < line.size() && (IsDigit(line[end]) || line[end] == ';'))
        ++end;
    if (end == line.size() || line[end] != 'm')
        return line;
    line.remove_prefix(end + 1);
    if (line.size() >= kReset.size() && line.substr(line.size() - kReset.size()) == kReset)
        line.remove_suffix(kReset.size());
    return line;
}

int PriorityOf(char letter) {
    switch (letter) {
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'I':
            return ANDROID_LOG_INFO;
        case 'W':
            return ANDROID_LOG_WARN;
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'F':
        case 'A':
            return ANDROID_LOG_FATAL;
        case 'S':
            return ANDROID_LOG_SILENT;
    }
    return 0;
}

// Reads a line from left to right; every reader returns false and leaves the
// position where it was when the text is not what it expects.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : mText(text) {}

    size_t At() const { return mAt; }
    void Reset(size_t at) { mAt = at; }
    bool Done() const { return mAt >= mText.size(); }
    std::string_view Rest() const { return mText.substr(mAt); }

    void SkipSpaces() {
        while (mAt < mText.size() && mText[mAt] == ' ')
            ++mAt;
    }
    bool Spaces() {
        const size_t start = mAt;
        SkipSpaces();
        return mAt > start;
    }
    bool Char(char c) {
        if (mAt >= mText.size() || mText[mAt] != c)
            return false;
        ++mAt;
        return true;
    }
    bool Literal(std::string_view text) {
        if (mText.substr(mAt, text.size()) != text)
            return false;
        mAt += text.size();
        return true;
    }
    // Exactly `digits` digits when it is not 0, else one or more (at most 18).
    bool Number(int64_t& value, size_t digits = 0) {
        size_t end = mAt;
        value = 0;
        while (end < mText.size() && IsDigit(mText[end]) && end - mAt < 18) {
            value = value * 10 + (mText[end] - '0');
            ++end;
        }
        const size_t count = end - mAt;
        if (count == 0 || (digits != 0 && count != digits) ||
            (end < mText.size() && IsDigit(mText[end])))
            return false;
        mAt = end;
        return true;
    }
    bool Priority(int& priority) {
        if (mAt >= mText.size() || PriorityOf(mText[mAt]) == 0)
            return false;
        priority = PriorityOf(mText[mAt++]);
        return true;
    }
    // A uid column: a number or a name such as "u0_a12" or "root", then ':'.
    bool UidWithColon() {
        const size_t start = mAt;
        while (mAt < mText.size() && (IsDigit(mText[mAt]) || IsNameChar(mText[mAt])))
            ++mAt;
        if (mAt > start && Char(':'))
            return true;
        mAt = start;
        return false;
    }
    // A uid by name, with or without its ':' (a numeric one is read as a number).
    void NamedUid() {
        if (mAt >= mText.size() || !IsNameChar(mText[mAt]))
            return;
        const size_t start = mAt;
        while (mAt < mText.size() && (IsDigit(mText[mAt]) || IsNameChar(mText[mAt])))
            ++mAt;
        Char(':');
        if (!Spaces())
            mAt = start;
    }

  private:
    static bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

    std::string_view mText;
    size_t mAt = 0;
};

// Days since 1970-01-01, the zero of logcat's -v epoch seconds too.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    constexpr int64_t kDaysTo1970 = 719468;  // from 0000-03-01, where the eras start
    return era * 146097 + dayOfEra - kDaysTo1970;
}

// ".fraction" of any length, in microseconds.
bool Fraction(Cursor& in, int64_t& micros) {
    const size_t start = in.At();
    int64_t fraction = 0;
    if (!in.Char('.') || !in.Number(fraction)) {
        in.Reset(start);
        return false;
    }
    size_t digits = in.At() - start - 1;
    for (; digits < 6; ++digits)
        fraction *= 10;
    for (; digits > 6; --digits)
        fraction /= 10;
    micros = fraction;
    return true;
}

// "[YYYY-]MM-DD HH:MM:SS[.fraction][ +zone]". Without a year, one that has a
// 29th of February. logcat's formats always have the fraction, and with
// -v epoch or -v monotonic give "sssss.fraction" instead: seconds since 1970
// or since boot, padded on the left.
bool Timestamp(Cursor& in, int64_t& timeUs, bool logcat) {
    const size_t origin = in.At();
    in.SkipSpaces();
    const size_t start = in.At();
    int64_t first = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t year = 2000;
    int64_t micros = 0;
    if (!in.Number(first)) {
        in.Reset(origin);
        return false;
    }
    constexpr int64_t kMaxSeconds = 1000000000000;  // some 31,000 years: no overflow below
    if (logcat && first <= kMaxSeconds && Fraction(in, micros)) {
        timeUs = first * 1000000 + micros;
        return true;
    }
    if (start != origin) {  // only seconds are padded
        in.Reset(origin);
        return false;
    }
    if (in.At() - start == 4) {
        year = first;
        if (!in.Char('-') || !in.Number(month, 2)) {
            in.Reset(start);
            return false;
        }
    } else {
        month = first;
    }
    const bool ok = in.At() - start >= 2 && in.Char('-') && in.Number(day, 2) && in.Char(' ') &&
                    in.Number(hour, 2) && in.Char(':') && in.Number(minute, 2) && in.Char(':') &&
                    in.Number(second, 2) && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    if (!ok || (!Fraction(in, micros) && logcat)) {
        in.Reset(start);
        return false;
    }
    const size_t zoneAt = in.At();
    int64_t zone = 0;
    if (!(in.Char(' ') && (in.Char('+') || in.Char('-')) && in.Number(zone, 4)))
        in.Reset(zoneAt);
    const int64_t seconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    timeUs = seconds * 1000000 + micros;
    return true;
}

bool Pid(Cursor& in, pid_t& pid) {
    int64_t value = 0;
    if (!in.Number(value) || value > 0x7fffffff)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// "P/tag     ( [uid:] pid): ", from the priority on. The tag ends at the last
// '(' before the pid, so a tag may hold one.
bool BriefHeader(Cursor& in, std::string_view line, CapturedRecord& record) {
    if (!in.Priority(record.priority) || !in.Char('/'))
        return false;
    const size_t tagAt = in.At();
    for (size_t open = line.find('(', tagAt); open != std::string_view::npos;
         open = line.find('(', open + 1)) {
        in.Reset(open + 1);
        in.SkipSpaces();
        in.UidWithColon();
        in.SkipSpaces();
        if (Pid(in, record.pid) && in.Literal("): ")) {
            record.tag = WithoutTrailingSpaces(line.substr(tagAt, open - tagAt));
            record.message = in.Rest();
            return true;
        }
    }
    return false;
}

// "MM-DD HH:MM:SS.mmm [uid] pid tid P tag: message".
bool ThreadTime(Cursor& in, std::string_view line, CapturedRecord& record) {
    if (!Timestamp(in, record.timeUs, true) || !in.Spaces())
        return false;
    in.NamedUid();
    int64_t numbers[3] = {};
    size_t count = 0;
    while (count < 3 && in.Number(numbers[count])) {
        ++count;
        in.Char(':');
        if (!in.Spaces())
            return false;
    }
    if (count < 2 || !in.Priority(record.priority) || !in.Char(' '))
        return false;
    // With a numeric uid three numbers stand before the priority.
    record.pid = static_cast<pid_t>(numbers[count - 2]);
    record.tid = static_cast<pid_t>(numbers[count - 1]);
    const size_t tagAt = in.At();
    const size_t colon = line.find(": ", tagAt);
    const size_t bare = line.size() > tagAt && line.back() == ':' ? line.size() - 1 : colon;
    const size_t end = colon != std::string_view::npos ? colon : bare;
    if (end == std::string_view::npos)
        return false;
    record.tag = WithoutTrailingSpaces(line.substr(tagAt, end - tagAt));
    record.message = end + 2 <= line.size() ? line.substr(end + 2) : std::string_view();
    record.timed = true;
    return true;
}

// "MM-DD HH:MM:SS.mmm P/tag( pid): message".
bool Time(Cursor& in, std::string_view line, CapturedRecord& record) {
    if (!Timestamp(in, record.timeUs, true) || !in.Char(' '))
        return false;
    record.timed = true;
    return BriefHeader(in, line, record);
}

// "tag P MM-DD HH:MM:SS pid tid message": the program's name when the line
// had no tag.
bool DebianStderr(Cursor& in, std::string_view line, CapturedRecord& record) {
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos)
        return false;
    in.Reset(space + 1);
    if (!in.Priority(record.priority) || !in.Char(' ') || !Timestamp(in, record.timeUs, false) ||
        !in.Spaces() || !Pid(in, record.pid) || !in.Spaces() || !Pid(in, record.tid))
        return false;
    if (!in.Done() && !in.Char(' '))
        return false;
    record.tag = line.substr(0, space);
    record.message = in.Rest();
    record.timed = true;
    return true;
}

// "[ MM-DD HH:MM:SS.mmm [uid:] pid: tid P/tag ]".
bool LongHeader(Cursor& in, std::string_view line, CapturedRecord& record) {
    if (!in.Literal("[ ") || !Timestamp(in, record.timeUs, true) || !in.Spaces())
        return false;
    // "pid: tid" or "uid: pid: tid": a numeric uid looks like a pid.
    const size_t idsAt = in.At();
    const auto ids = [&](bool uid) {
        in.Reset(idsAt);
        if (uid && !in.UidWithColon())
            return false;
        in.SkipSpaces();
        if (!Pid(in, record.pid) || !in.Char(':'))
            return false;
        in.SkipSpaces();
        return Pid(in, record.tid) && in.Char(' ') && in.Priority(record.priority) && in.Char('/');
    };
    if (!ids(true) && !ids(false))
        return false;
    if (line.size() < in.At() + 2 || line.substr(line.size() - 2) != " ]")
        return false;
    record.tag = WithoutTrailingSpaces(line.substr(in.At(), line.size() - 2 - in.At()));
    record.timed = true;
    return true;
}

}  // namespace

bool CapturedLogFormat::Parse(std::string_view line, CapturedRecord& record) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    line = WithoutColor(line);
    record = CapturedRecord{};
    if (StartsWith(line, "--------- ")) {
        mInLongEntry = false;
        return false;
    }
    Cursor in(line);
    if (LongHeader(in, line, record)) {
        mLongTag = std::string(record.tag);
        mLongHeader = record;
        mLongHeader.tag = mLongTag;
        mInLongEntry = true;
        return false;
    }
    if (mInLongEntry) {
        // The message lines of a long entry are whatever the program wrote.
        if (line.empty()) {
            mInLongEntry = false;
            return false;
        }
        record = mLongHeader;
        record.message = line;
        return true;
    }
    const auto tryFormat = [&](auto format) {
        in.Reset(0);
        record = CapturedRecord{};
        return format(in, line, record);
    };
    return tryFormat(ThreadTime) || tryFormat(Time) || tryFormat(BriefHeader) ||
           tryFormat(DebianStderr);
}

bool CapturedLogFormat::MayConcernTheLibrary(std::string_view line) const {
    // Every followed text starts with the library's prefix; the services'
    // tags all begin with one of these.
    constexpr std::string_view kMarks[] = {"[WatchDogCdr]", "brindle", "tarnlog"};
    line = WithoutColor(line);
    if (mInLongEntry || line.empty() || line.front() == '[')
        return true;
    for (std::string_view mark : kMarks) {
        if (line.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace wdctool
