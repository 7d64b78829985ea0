// The lines a thread logs while it creates the monitor, under the creation
// lock, are held back and written once that lock is released: a host's
// logger may itself ask for the monitor (to mark a stage of its own), which
// it could not get while the creating thread holds the lock.

#ifndef WATCHDOGCDR_MONITOR_HELDLOGLINES_H
#define WATCHDOGCDR_MONITOR_HELDLOGLINES_H

#include <string>
#include <vector>

namespace cdr {

// Logs as __android_log_print does, or keeps the line while the calling
// thread is inside a HeldLogLines scope. `tag` must outlive the scope.
void LogLine(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Holds the calling thread's lines for its scope and writes them, in the
// order they were logged, when it ends; an inner scope leaves them to the
// outermost one.
class HeldLogLines {
  public:
    HeldLogLines();
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    void Hold(int priority, const char* tag, const char* text);

  private:
    struct Line {
        int priority;
        const char* tag;
        std::string text;
    };

    std::vector<Line> mLines;
    bool mOutermost;
};

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_HELDLOGLINES_H
