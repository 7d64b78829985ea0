// A line on standard error that says how far a long command has got,
// overwritten in place about four times a second, and only at a terminal:
// piped or redirected, stderr stays clean.

#ifndef WATCHDOGCDR_TOOLS_TERMINALPROGRESS_H
#define WATCHDOGCDR_TOOLS_TERMINALPROGRESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace wdctool {

class TerminalProgress {
  public:
    TerminalProgress();
    // Takes the line off the terminal.
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool Shown() const { return mShown; }
    // Shows what `text` makes, when the last line is old enough.
    void Update(const std::function<std::string()>& text);

  private:
    bool mShown;
    bool mPrinted = false;
    std::chrono::steady_clock::time_point mNext;
};

// "12.0 of 250.3 MB" ("12.0 MB" when the total is not known).
std::string MegabytesOf(uint64_t done, uint64_t total);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_TERMINALPROGRESS_H
