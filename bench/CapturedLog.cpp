/*
 * Builds log lines in memory and writes them to a file block by block. Each appended line is the
 * prefix from AppendPrefix, with the current stamp, the writer, the priority and the tag, then its
 * text and a newline. The stamp outlives Clear and holds until the next SetTime, so a block sets
 * the time before it appends. WriteCapturedLog reuses one log for its blocks, which keeps a single
 * block in memory at a time.
 */
#include "CapturedLog.h"

#include <algorithm>
#include <cstdio>

#include "contract/LogContract.h"

namespace bench {
namespace {

// The jank log's tag and the two numbers the monitor's reports carry before
// their text.
constexpr char kJankTag[] = "tarnlog";
constexpr int kJankFirstArgument = 3;
constexpr int kJankSecondArgument = 474;

}  // namespace

void CapturedLog::SetTime(size_t minute, size_t second, size_t millisecond) {
    // Each part wraps without carrying: minute 61, second 75, millisecond 1234 give 22:01:15.234.
    // That keeps the stamp at 18 characters, within mStamp.
    std::snprintf(mStamp, sizeof mStamp, "12-23 22:%02zu:%02zu.%03zu", minute % 60, second % 60,
                  millisecond % 1000);
}

void CapturedLog::Append(Writer writer, char priority, std::string_view tag,
                         std::string_view text) {
    AppendPrefix(writer, priority, tag);
    mText.append(text);
    mText += '\n';
}

void CapturedLog::AppendMonitor(Writer writer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    AppendFormatted(writer, 'D', kCameraTag, format, arguments);
    va_end(arguments);
}

void CapturedLog::AppendJank(Writer writer, const std::string& fullName, int32_t costMs) {
    AppendPrefix(writer, 'I', kJankTag);
    mText += "jank " + std::to_string(kJankFirstArgument) + " " +
             std::to_string(kJankSecondArgument) + " " + logcontract::JankReport(fullName, costMs) +
             "\n";
}

void CapturedLog::AppendTimerStarted(Writer writer, int id, const std::string& name, int timeoutS,
                                     int flag) {
    AppendService(writer, brindle::kTimerStartedLine, id, name.c_str(), timeoutS, flag);
}

void CapturedLog::AppendTimerExpired(Writer writer, int id, const std::string& name, int flag) {
    AppendService(writer, brindle::kTimerExpiredLine, id, name.c_str(), flag);
}

void CapturedLog::AppendPluginDump(Writer writer, int timerId, const std::string& timerName,
                                   int tid, const std::vector<brindle::Frame>& frames) {
    AppendDump(writer, brindle::DumpBegin{writer.pid, timerId, 1, kCameraProgram, timerName});
    brindle::DumpThread thread;
    thread.tid = tid;
    thread.state = 'S';
    thread.focus = true;
    thread.name = "plugin";
    AppendDump(writer, thread);
    for (size_t index = 0; index < frames.size(); ++index)
        AppendDump(writer, brindle::DumpFrame{tid, index, frames[index]});
    // One thread line went before, hence the two counts of 1; the times are fixed figures, not
    // measurements.
    brindle::DumpEnd end;
    end.pid = writer.pid;
    end.timerId = timerId;
    end.threads = 1;
    end.unwound = 1;
    end.ms = 3;
    end.holdUs = 210;
    AppendDump(writer, end);
}

// logcat's own threadtime layout: pid and tid in five columns, the tag in eight.
void CapturedLog::AppendPrefix(Writer writer, char priority, std::string_view tag) {
    char prefix[96];
    // A string_view may lack a terminating NUL, so the tag's size goes in as the precision; a tag
    // over eight characters widens its column.
    const int size =
        std::snprintf(prefix, sizeof prefix, "%s %5d %5d %c %-8.*s: ", mStamp, writer.pid,
                      writer.tid, priority, static_cast<int>(tag.size()), tag.data());
    // snprintf returns the length it wanted, which may exceed what the buffer holds.
    mText.append(prefix, static_cast<size_t>(std::min<int>(size, sizeof prefix - 1)));
}

void CapturedLog::AppendService(Writer writer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    AppendFormatted(writer, 'I', brindle::kServiceLogTag, format, arguments);
    va_end(arguments);
}

void CapturedLog::AppendFormatted(Writer writer, char priority, std::string_view tag,
                                  const char* format, va_list arguments) {
    AppendPrefix(writer, priority, tag);
    va_list again;
    // The first vsnprintf uses up its list; a second pass needs its own copy.
    va_copy(again, arguments);
    char line[512];
    const int size = std::vsnprintf(line, sizeof line, format, arguments);
    // A size of 512 already means a cut line, as the NUL needs a place. For 600 the text grows by
    // 601, takes the line with its NUL, then shrinks by one.
    if (size >= static_cast<int>(sizeof line)) {
        const size_t at = mText.size();
        mText.resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(&mText[at], static_cast<size_t>(size) + 1, format, again);
        mText.resize(at + static_cast<size_t>(size));
    } else if (size > 0) {
        mText.append(line, static_cast<size_t>(size));
    }
    va_end(again);
    mText += '\n';
}

void WriteCapturedLog(const std::string& path, size_t bytes,
                      const std::function<void(CapturedLog& log, size_t i)>& block) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return;
    CapturedLog log;
    // Whole blocks are written: with blocks of 60 bytes, 100 asked for gives 120. A block that
    // appends nothing does not bring the end nearer.
    for (size_t written = 0, i = 0; written < bytes; ++i) {
        log.Clear();
        block(log, i);
        // A full disk ends the file short rather than never.
        if (std::fwrite(log.Text().data(), 1, log.Text().size(), out) != log.Text().size())
            break;
        written += log.Text().size();
    }
    std::fclose(out);
}

}  // namespace bench
