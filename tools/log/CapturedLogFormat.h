// The text formats a captured log comes in, told apart line by line so that
// one file may mix them:
//   Debian's liblog on stderr  "tag P MM-DD HH:MM:SS pid tid message"
//   logcat -v threadtime       "MM-DD HH:MM:SS.mmm  pid  tid P tag     : message"
//   logcat -v time             "MM-DD HH:MM:SS.mmm P/tag     ( pid): message"
//   logcat -v brief            "P/tag     ( pid): message"
//   logcat -v long             "[ MM-DD HH:MM:SS.mmm  pid: tid P/tag     ]", the message
//                              on the lines after it, then a blank line
// Dates may carry a year ("YYYY-MM-DD"), seconds 3, 6 or 9 decimals and a
// zone ("+0100"); with -v epoch or -v monotonic logcat gives seconds instead
// ("1766530229.100", "  2229.100"). With -v uid a uid ("1000", "u0_a12")
// stands before the pid, followed by ':' in every format but threadtime. The
// colours of -v color are taken off. Separators ("--------- beginning of
// main") and lines of no format carry no message.

#ifndef WATCHDOGCDR_TOOLS_CAPTUREDLOGFORMAT_H
#define WATCHDOGCDR_TOOLS_CAPTUREDLOGFORMAT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace wdctool {

struct CapturedRecord {
    bool timed = false;  // brief has no time
    // Since 1970 as the line writes it (its zone not applied), or since boot
    // with -v monotonic: only differences are reckoned with, but a date
    // can be shown back.
    int64_t timeUs = 0;
    pid_t pid = 0;
    pid_t tid = 0;  // 0 when the format has none
    int priority = 0;
    std::string_view tag;
    std::string_view message;
};

class CapturedLogFormat {
  public:
    // One line, without its newline. True when it carries a message, with
    // `record` (whose views point into `line` or into this object) set.
    bool Parse(std::string_view line, CapturedRecord& record);
    // True when `line` may be a line of the library or the services it
    // uses, or a line the format needs to see (a long entry's header and
    // message lines): a quick look, before a full parse, that most of a busy
    // log's other lines fail.
    bool MayConcernTheLibrary(std::string_view line) const;

  private:
    bool mInLongEntry = false;  // between a long header and its blank line
    CapturedRecord mLongHeader;
    std::string mLongTag;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_CAPTUREDLOGFORMAT_H
