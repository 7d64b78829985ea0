// The lines of a backtrace dump: how the service writes them and how readers
// (the tool, the tests) read them back. Both directions live here so that the
// grammar, documented in <brindle.h>, has one source.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_DUMPLINES_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_DUMPLINES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle {

// The tag of every line the service writes, and its timer lines (printf
// formats; <brindle.h> documents them).
inline constexpr char kServiceLogTag[] = "brindle";
inline constexpr char kTimerStartedLine[] = "start id=%d name=%s timeout=%d flag=%d";
inline constexpr char kTimerExpiredLine[] = "expire id=%d name=%s flag=%d";
inline constexpr char kTimerEndedLine[] = "end id=%d";

struct Frame {
    uint64_t pc = 0;
    uint64_t relativePc = 0;  // pc within its module, for offline symbolisation
    std::string module;       // mapped file, empty when unknown
    std::string buildId;      // lower-case hex of the module's GNU build id, empty when none
    std::string function;     // demangled, empty when unknown
    uint64_t offset = 0;      // pc - start of function
    // The module at pc when the thread was captured was unloaded or replaced
    // before the unwind: the frame is named after it, not resolved.
    bool moduleChanged = false;
    // A read of the process's memory was refused here, so the unwind stopped.
    bool readRefused = false;
};

// Why a thread's stack is missing from the dump.
enum class SkipReason {
    kBlocksSignal,       // it blocks the dump signal
    kInSignalWait,       // it waits for signals in a way the dump signal would end
    kZombie,             // it has exited and waits to be reaped
    kNoAnswer,           // it did not answer in time
    kGone,               // it exited during the dump
    kSignalUnavailable,  // the dump signal has a handler of someone else
    kNoFrames,           // the unwind found nothing
    kNoThread,           // a sample of thread 0: the thread was not known
    kStopped,            // it is stopped (state t or T) and /proc showed no registers
    kUninterruptible,    // it waits in the kernel (state D) and /proc showed no registers
};

// Why a thread's frames may stop short of its whole stack; the frames that
// were found are still written.
enum class StackGap {
    kStackUnmapped,  // its stack pointer was in no readable mapping: nothing was copied
    kReadRefused,    // a read of its stack was refused
};

struct DumpBegin {
    pid_t pid = 0;
    int timerId = 0;
    size_t threads = 0;
    std::string process;  // the program, as its command line names it
    std::string timerName;
};

// A thread's notes, key and value, outermost first.
using NoteList = std::vector<std::pair<std::string, std::string>>;

struct DumpThread {
    pid_t tid = 0;
    char state = '?';  // the letter of /proc, '?' for a thread that has gone
    bool focus = false;
    std::string name;
    // Not signalled: its stack was read where it lies, from the registers
    // /proc showed.
    bool live = false;
    std::optional<StackGap> gap;
    // The thread's notes, outermost first; the line has no notes= without them.
    NoteList notes;
};

// One frame of the kernel's stack of a thread that waits uninterruptibly.
struct DumpKernelFrame {
    pid_t tid = 0;
    size_t index = 0;
    std::string function;  // "<name>+0x<offset>/0x<size>", as the kernel writes it
};

struct DumpFrame {
    pid_t tid = 0;
    size_t index = 0;
    Frame frame;
};

// A thread whose frames are those of an earlier thread of the same dump.
struct DumpSame {
    pid_t tid = 0;
    pid_t as = 0;
};

struct DumpSkipped {
    pid_t tid = 0;
    SkipReason reason = SkipReason::kNoFrames;
};

struct DumpEnd {
    pid_t pid = 0;
    int timerId = 0;
    size_t threads = 0;
    size_t unwound = 0;
    size_t skipped = 0;
    long long ms = 0;      // wall time of the whole dump
    long long holdUs = 0;  // the longest time one thread spent answering
    size_t partial = 0;    // threads with frames and a gap, counted neither unwound nor skipped
    int listErrno = 0;     // why the threads could not be listed; 0 when they were
};

// The one-thread capture of a slow stage: a begin line, the thread's frames
// as "sample frame" lines in the dump's frame format, an end line; or one
// skipped line when the thread could not be sampled.
struct SampleBegin {
    pid_t tid = 0;
    std::string label;  // what the sample is of, as the requester put it
    bool live = false;  // as on a dump's thread line
    std::optional<StackGap> gap;
};

struct SampleEnd {
    pid_t tid = 0;
    size_t frames = 0;
    long long us = 0;  // from the request's turn to the last frame
};

struct SampleSkipped {
    pid_t tid = 0;
    SkipReason reason = SkipReason::kGone;
    std::string label;
};

// '%' and control characters as %XX, and spaces too where `escapeSpaces`, so
// that a value can neither end its field nor break its line.
std::string EscapeText(std::string_view text, bool escapeSpaces);
// The value of a thread line's notes= field: "key:value" pairs joined by
// ',', each key and value escaped as EscapeText does with spaces, and ','
// and ':' as %XX too.
std::string NotesText(const NoteList& notes);
// The same, appended to `out`.
void AppendEscaped(std::string& out, std::string_view text, bool escapeSpaces);
std::string UnescapeText(std::string_view text);

const char* ReasonText(SkipReason reason);
const char* GapText(StackGap gap);

// A pc as the frame lines write it: "0x" and 16 lower-case hex digits.
std::string PcText(uint64_t pc);
// A GNU build id as the frame lines write it: its bytes in lower-case hex.
std::string BuildIdText(const uint8_t* bytes, size_t size);

std::string FormatLine(const DumpBegin& line);
std::string FormatLine(const DumpThread& line);
// `prefix` is the line's first two words: "dump frame" and "sample frame"
// share the format.
std::string FormatFrameLine(std::string_view prefix, const DumpFrame& line);
std::string FormatLine(const DumpFrame& line);
std::string FormatLine(const DumpKernelFrame& line);
std::string FormatLine(const DumpSame& line);
std::string FormatLine(const DumpSkipped& line);
std::string FormatLine(const DumpEnd& line);
std::string FormatLine(const SampleBegin& line);
std::string FormatLine(const SampleEnd& line);
std::string FormatLine(const SampleSkipped& line);

// The same lines appended to `out`, for a writer that keeps one buffer for
// every line and so takes nothing from the heap once it is large enough.
void FormatLine(const DumpBegin& line, std::string& out);
void FormatLine(const DumpThread& line, std::string& out);
void FormatFrameLine(std::string_view prefix, const DumpFrame& line, std::string& out);
void FormatLine(const DumpFrame& line, std::string& out);
void FormatLine(const DumpKernelFrame& line, std::string& out);
void FormatLine(const DumpSame& line, std::string& out);
void FormatLine(const DumpSkipped& line, std::string& out);
void FormatLine(const DumpEnd& line, std::string& out);
void FormatLine(const SampleBegin& line, std::string& out);
void FormatLine(const SampleEnd& line, std::string& out);
void FormatLine(const SampleSkipped& line, std::string& out);

// One parsed line of a dump; exactly one member is set.
struct DumpLine {
    std::optional<DumpBegin> begin;
    std::optional<DumpThread> thread;
    std::optional<DumpFrame> frame;
    std::optional<DumpKernelFrame> kernelFrame;
    std::optional<DumpSame> same;
    std::optional<DumpSkipped> skipped;
    std::optional<DumpEnd> end;
};

// The text of a "brindle" log line; nothing when it is not a well-formed dump
// line. Field values come back unescaped.
std::optional<DumpLine> ParseDumpLine(std::string_view text);
// One parsed line of a sample; exactly one member is set.
struct SampleLine {
    std::optional<SampleBegin> begin;
    std::optional<DumpFrame> frame;
    std::optional<SampleEnd> end;
    std::optional<SampleSkipped> skipped;
};
std::optional<SampleLine> ParseSampleLine(std::string_view text);

// The frame fields of a line that starts with `prefix` ("dump frame",
// "sample frame").
std::optional<DumpFrame> ParseFrameLine(std::string_view prefix, std::string_view text);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_DUMPLINES_H
