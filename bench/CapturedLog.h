// Synthetic captured logs for the decoder's benchmarks, in the form
// `logcat -v threadtime` prints, "MM-DD HH:MM:SS.mmm  pid   tid P tag     : text".
// The camera service's lines are written with the formats the library and
// the watchdog service write them with (contract/LogContract.h, DumpLines.h),
// so that a benchmark's log cannot drift from what the decoder meets on a
// device.

#ifndef WATCHDOGCDR_BENCH_CAPTUREDLOG_H
#define WATCHDOGCDR_BENCH_CAPTUREDLOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DumpLines.h"

namespace bench {

// The camera service whose log the benchmarks decode: the program its dumps
// name, and its short name, the tag the monitor writes under.
inline constexpr char kCameraProgram[] = "/vendor/bin/hw/camerahalserver";
inline constexpr char kCameraTag[] = "camerahalserver";

// A log's lines, appended in order to one text.
class CapturedLog {
  public:
    // Who wrote a line.
    struct Writer {
        int pid = 0;
        int tid = 0;
    };

    // The time of the lines appended from now on, on one evening of 23 December.
    void SetTime(size_t minute, size_t second, size_t millisecond);

    // A line of any program.
    void Append(Writer writer, char priority, std::string_view tag, std::string_view text);
    // A line of the camera service's monitor, at debug priority under
    // kCameraTag: `format` is one of the log contract's.
    void AppendMonitor(Writer writer, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The jank report of a stage, as the jank log writes it.
    void AppendJank(Writer writer, const std::string& fullName, int32_t costMs);
    // The watchdog service's timer lines.
    void AppendTimerStarted(Writer writer, int id, const std::string& name, int timeoutS, int flag);
    void AppendTimerExpired(Writer writer, int id, const std::string& name, int flag);
    // One line of a dump (brindle::DumpBegin, DumpThread, DumpFrame, DumpEnd...).
    template <typename DumpLine>
    void AppendDump(Writer writer, const DumpLine& line) {
        AppendPrefix(writer, 'I', brindle::kServiceLogTag);
        brindle::FormatLine(line, mText);
        mText += '\n';
    }

    // The dump of timer `timerId` named `timerName` of one sleeping thread,
    // "plugin" (`tid`) of the writer's process: `frames` innermost first.
    void AppendPluginDump(Writer writer, int timerId, const std::string& timerName, int tid,
                          const std::vector<brindle::Frame>& frames);

    const std::string& Text() const { return mText; }
    void Clear() { mText.clear(); }

  private:
    void AppendPrefix(Writer writer, char priority, std::string_view tag);
    void AppendService(Writer writer, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void AppendFormatted(Writer writer, char priority, std::string_view tag, const char* format,
                         va_list arguments) __attribute__((format(printf, 5, 0)));

    char mStamp[24] = "12-23 22:00:00.000";
    std::string mText;
};

// Writes the blocks `block` appends for i = 0, 1, ... to the file at `path`
// until it holds at least `bytes`, or until a write fails.
void WriteCapturedLog(const std::string& path, size_t bytes,
                      const std::function<void(CapturedLog& log, size_t i)>& block);

}  // namespace bench

#endif  // WATCHDOGCDR_BENCH_CAPTUREDLOG_H
