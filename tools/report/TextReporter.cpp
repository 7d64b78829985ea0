/*
 * Turns the reporter callbacks of one run into text on a single stream. OnStart fixes the time
 * that later lines are counted from, so it has to come before them. Each event then becomes either
 * one line or, for a stack or a sample, a block of frames. A progress text may be standing
 * unfinished on a terminal, so the printing callbacks that follow OnStart erase it first through
 * ClearProgress. OnFinish closes with the stage table, the statistics, the notes and, when the run
 * checks expectations, the verdict.
 */
#include "TextReporter.h"

#include <unistd.h>

#include <algorithm>

#include "EventNames.h"
#include "StageSummary.h"
#include "TextPieces.h"
#include "VisibleText.h"

namespace wdctool {
namespace {

// "   1.250", in milliseconds: a decoded log prints millions of these, and
// integers print much faster than a double.
std::string SecondsText(Clock::duration since) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    char text[32];
    // The sign is printed apart from the number because whole seconds alone would lose it: -250 ms
    // has 0 whole seconds, and comes out as "-   0.250". 1250 ms gives "   1.250".
    std::snprintf(text, sizeof text, "%s%4lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>((ms < 0 ? -ms : ms) / 1000),
                  static_cast<long long>((ms < 0 ? -ms : ms) % 1000));
    return text;
}

std::string Ms(int64_t ms) {
    return std::to_string(ms) + " ms";
}

std::string Quoted(const std::string& text) {
    return "\"" + VisibleText(text) + "\"";
}

std::string DroppedText(const Event& e) {
    std::string names;
    // Each name brings its own leading space, so the text before the list ends at the colon: "end
    // mark A dropped 2 open stage(s): B C".
    for (const std::string& name : e.stages)
        names += " " + VisibleText(name);
    return "end mark " + VisibleText(e.stage) + " dropped " + std::to_string(e.stages.size()) +
           " open stage(s):" + names;
}

// The notes of the stage's thread, after what the event says.
std::string NotesText(const Event& e) {
    return e.notes.empty() ? "" : "  [notes " + VisibleText(e.notes) + "]";
}

std::string EventText(const Event& e) {
    const std::string stage = VisibleText(e.stage);
    switch (e.kind) {
        case EventKind::kStageBegun:
            return stage + "  (time-out " + Ms(e.timeoutMs) + ")";
        case EventKind::kEvaluated:
            return stage + "  " + Ms(e.costMs) + "  (lv1 " + Ms(e.lv1Ms) + ", lv2 " + Ms(e.lv2Ms) +
                   ")";
        case EventKind::kEndMissed:
            return stage + ": no open stage of that name (already dropped)";
        case EventKind::kTimedOut:
            return stage + "  open " + Ms(e.costMs) + ", time-out " + Ms(e.thresholdMs) +
                   ": dropped by the scan";
        case EventKind::kStagesDropped:
            return DroppedText(e);
        case EventKind::kJank:
            // A cost of 250 ms against a level 1 threshold of 200 ms reads "250 ms >= lv1 200 ms",
            // followed by the event's detail.
            return stage + "  " + Ms(e.costMs) + " >= lv" + std::to_string(e.level) + " " +
                   Ms(e.thresholdMs) + ": " + VisibleText(e.detail);
        case EventKind::kBacktraceRequested:
            return "for " + stage + " (lv" + std::to_string(e.level) + "): timer " +
                   Quoted(e.timer) + " flag " + std::to_string(e.flag);
        case EventKind::kTimerAlreadyArmed:
            return "timer " + Quoted(e.timer) + " is still armed: no second timer";
        case EventKind::kTimerStarted:
            return "timer id=" + std::to_string(e.timerId) + " for " + stage + ", fires in 1 s";
        case EventKind::kTimerExpired:
            return "timer id=" + std::to_string(e.timerId) + " for " + stage +
                   ": the service dumps every thread";
        case EventKind::kDumpEnd:
            return "timer id=" + std::to_string(e.timerId) + ": " + std::to_string(e.threads) +
                   " threads, " + std::to_string(e.unwound) + " unwound in " + Ms(e.elapsedMs) +
                   (e.detail.empty() ? "" : " (" + e.detail + ")");
        // The thread id belongs in the text here: the line's thread column shows `event.thread`,
        // while `stageTid` is kept as a separate field for the stage.
        case EventKind::kStillOpen:
            return stage + " still open after " + Ms(e.costMs) + " on thread " +
                   std::to_string(e.stageTid);
        case EventKind::kEndedAfter:
            return stage + " ended after " + Ms(e.costMs) + ", " + Ms(e.overMs) +
                   " past its time-out";
        case EventKind::kBreach:
            return stage + "  " + Ms(e.costMs) + " >= lv" + std::to_string(e.level) + " " +
                   Ms(e.thresholdMs) + " on thread " + std::to_string(e.stageTid) + ", " +
                   VisibleText(e.detail);
        // A kind without a case gets no text of its own; its line still carries the time, the
        // thread, the event's word and any notes or pid.
        default:
            return "";
    }
}

constexpr size_t kFunctionWidth = 100;

// Lambdas and templates make names of hundreds of characters; the JSON
// outputs keep them whole.
std::string Shortened(std::string name) {
    // The limit counts bytes. A name of 100 stays whole; one of 101 keeps its first 97 and gains
    // three dots, which makes 100 again.
    if (name.size() > kFunctionWidth)
        name = name.substr(0, kFunctionWidth - 3) + "...";
    return name;
}

// Columns are counted in characters, not bytes: a UTF-8 sequence's
// continuation bytes take no column of their own.
size_t Columns(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // The two top bits tell the bytes apart: of a two-byte character C3 A9, C3 masks to C0 and
        // is counted, A9 masks to 80 and is not.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Stands in for printf's "%-11s", which pads by bytes and would shift the columns after a
// non-ASCII name. Text wider than `width` is never cut; it pushes the rest of its line to the
// right.
std::string Padded(std::string text, size_t width) {
    const size_t columns = Columns(text);
    if (columns < width)
        text.append(width - columns, ' ');
    return text;
}

char PriorityLetter(int priority) {
    constexpr char kLetters[] = "??VDIWEFS";
    // The index is an Android log priority, from 2 for V to 8 for S. The bound of 9 keeps the
    // string's terminating zero from being returned as a letter.
    return priority >= 0 && priority < 9 ? kLetters[priority] : '?';
}

// `process` arrives ready to go inside the parentheses, either as ", pid 123" or empty.
std::string StackTitle(const Event& event, const std::string& process) {
    const std::string thread =
        VisibleText(event.thread) + " (tid " + std::to_string(event.tid) + process + ")";
    std::string title = event.kind == EventKind::kSample
                            ? "Sample of thread " + thread +
                                  (event.label.empty() ? "" : " for " + VisibleText(event.label))
                            : "Stack of hung thread " + thread +
                                  " in the dump of timer id=" + std::to_string(event.timerId);
    return title +
           (event.complete ? ":" : ", incomplete: the log ends or moves on before its end:");
}

}  // namespace

// `out` must be an open stream, as its descriptor is asked at once whether it is a terminal.
// Nothing in this class closes it.
TextReporter::TextReporter(FILE* out, bool showLog, bool live)
    : mOut(out), mShowLog(showLog), mLive(live), mTerminal(isatty(fileno(out)) != 0) {}

void TextReporter::FlushWhenLive() {
    if (mLive)
        std::fflush(mOut);
}

void TextReporter::OnStart(const std::string& title, Clock::time_point start) {
    mStart = start;
    std::fprintf(mOut, "%s\n\n", title.c_str());
}

void TextReporter::OnLogLine(const CapturedLine& line) {
    if (!mShowLog)
        return;
    // Comes after the test above, so that a log line which isn't shown leaves the progress text
    // standing.
    ClearProgress();
    std::fprintf(mOut, "%ss  %s log        %c %s: %s\n", SecondsText(line.time - mStart).c_str(),
                 Padded(VisibleText(line.threadName), 11).c_str(), PriorityLetter(line.priority),
                 VisibleText(line.tag).c_str(), VisibleText(line.text).c_str());
}

void TextReporter::OnEvent(const Event& event) {
    // Recorded before anything is printed, so the event that brings in the second process already
    // carries its pid. Lines printed earlier stay without one. A pid of 0 names no process and
    // doesn't count.
    if (event.pid != 0)
        mPids.insert(event.pid);
    if (event.kind == EventKind::kStack || event.kind == EventKind::kSample)
        return PrintStack(event);
    PrintLine(event.time, event.thread, EventWord(event.kind),
              EventText(event) + NotesText(event) + PidText(event));
}

// Once a second process has shown up, every line says whose it is.
std::string TextReporter::PidText(const Event& event) const {
    return mPids.size() > 1 && event.pid != 0 ? "  [pid " + std::to_string(event.pid) + "]" : "";
}

void TextReporter::OnProgress(const std::string& waitingFor) {
    ClearProgress();
    // On a terminal the line is left without a newline so that the next output can replace it.
    // Elsewhere each progress text is a line of its own.
    std::fprintf(mOut, mTerminal ? "           ... %s" : "           ... %s\n", waitingFor.c_str());
    // Needed because a line without a newline would otherwise wait in the stream's buffer.
    std::fflush(mOut);
    // Stays false off a terminal, which keeps ClearProgress from writing escape codes into a file
    // or a pipe.
    mProgressShown = mTerminal;
}

void TextReporter::OnFinish(const RunResult& result) {
    ClearProgress();
    PrintTable(result);
    PrintStatistics(result);
    for (const std::string& note : result.notes)
        std::fprintf(mOut, "%s\n", VisibleText(note).c_str());
    if (result.checksExpectations)
        PrintVerdict(result);
    std::fflush(mOut);
}

// Only `thread` goes through VisibleText here; `text` is printed as the caller built it.
void TextReporter::PrintLine(Clock::time_point time, const std::string& thread, const char* what,
                             const std::string& text) {
    ClearProgress();
    std::fprintf(mOut, "%ss  %s %-10s %s\n", SecondsText(time - mStart).c_str(),
                 Padded(VisibleText(thread), 11).c_str(), what, text.c_str());
    FlushWhenLive();
}

void TextReporter::PrintStack(const Event& event) {
    ClearProgress();
    const std::string process =
        mPids.size() > 1 && event.pid != 0 ? ", pid " + std::to_string(event.pid) : "";
    std::fprintf(mOut, "\n  %s\n", StackTitle(event, process).c_str());
    if (!event.detail.empty())
        std::fprintf(mOut, "      (%s)\n", VisibleText(event.detail).c_str());
    if (!event.notes.empty())
        std::fprintf(mOut, "      notes %s\n", VisibleText(event.notes).c_str());
    for (const StackFrame& frame : event.frames) {
        // An inlined call shows first, innermost first, each at its own line.
        for (const InlinedCall& call : frame.inlined) {
            std::fprintf(mOut, "         %s  (inlined, %s)\n",
                         VisibleText(Shortened(call.function)).c_str(),
                         VisibleText(call.source.empty() ? "?" : call.source).c_str());
        }
        const std::string function = frame.function.empty() ? "??" : Shortened(frame.function);
        const std::string where =
            std::string(BaseName(frame.module)) + (frame.source.empty() ? "" : ", " + frame.source);
        // The unmarked prefix is as wide as "=>", which keeps the frame numbers aligned. A marked
        // frame 3 reads "=> #03 name  (module, source)   <-- stuck here".
        std::fprintf(mOut, "  %s #%02d %s  (%s)%s\n", frame.marked ? "=>" : "  ", frame.index,
                     VisibleText(function).c_str(), VisibleText(where).c_str(),
                     frame.marked ? "   <-- stuck here" : "");
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintTable(const RunResult& result) {
    // Starts at the length of the heading "stage", so short names don't make the column narrower
    // than its title.
    size_t stageWidth = 5;
    std::set<pid_t> pids;
    for (const StageRecord& record : result.stages) {
        // Measured on the VisibleText form, since that is what the rows print.
        stageWidth = std::max(stageWidth, Columns(VisibleText(record.stage)));
        pids.insert(record.pid);
    }
    // Two processes' stages of one name are told apart by their pid.
    const bool showPid = pids.size() > 1;
    // The pid heading takes 9 characters, matching "%7d" and two spaces in the rows.
    std::fprintf(mOut, "\n  %s%s  %-11s %9s  %-14s %s\n", showPid ? "    pid  " : "",
                 Padded("stage", stageWidth).c_str(), "thread", "cost", "threshold", "outcome");
    for (const StageRecord& record : result.stages) {
        const Threshold threshold = DecidingThreshold(record);
        const std::string cost = CostText(CostOf(record, result.end));
        // An unknown threshold still shows its level, as in "? (lv1)".
        const std::string limit = (threshold.known ? Ms(threshold.ms) : "?") + " (lv" +
                                  std::to_string(threshold.level) + ")";
        // Left empty for a single process, so one row format serves both layouts.
        char pid[16] = "";
        if (showPid)
            std::snprintf(pid, sizeof pid, "%7d  ", static_cast<int>(record.pid));
        std::fprintf(mOut, "  %s%s  %s %9s  %-14s %s\n", pid,
                     Padded(VisibleText(record.stage), stageWidth).c_str(),
                     Padded(VisibleText(record.thread), 11).c_str(), cost.c_str(), limit.c_str(),
                     OutcomeText(record).c_str());
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintStatistics(const RunResult& result) {
    if (result.statistics.empty())
        return;
    size_t stageWidth = 5;
    size_t runs = 0;
    size_t measured = 0;
    // `runs` counts the stages and `count` those with a measured cost, so the second total tells
    // how many stages the percentiles rest on.
    for (const StageFigures& figures : result.statistics) {
        stageWidth = std::max(stageWidth, Columns(VisibleText(figures.stage)));
        runs += figures.runs;
        measured += figures.count;
    }
    std::fprintf(mOut,
                 "  statistics of %zu stages, %zu of them with the cost the library measured\n",
                 runs, measured);
    std::fprintf(mOut, "  %s  %7s %7s %9s %9s %9s %9s  %6s %6s %7s %7s\n",
                 Padded("stage", stageWidth).c_str(), "runs", "timed", "p50", "p90", "p99", "max",
                 "lv1", "lv2", "dropped", "unended");
    // With no measured cost a percentile has no meaning, so the cell shows "-" instead of a figure
    // that could be taken for a real time.
    const auto ms = [](const StageFigures& f, int32_t value) {
        return f.count > 0 ? Ms(value) : std::string("-");
    };
    for (const StageFigures& f : result.statistics) {
        std::fprintf(mOut, "  %s  %7zu %7zu %9s %9s %9s %9s  %6zu %6zu %7zu %7zu\n",
                     Padded(VisibleText(f.stage), stageWidth).c_str(), f.runs, f.count,
                     ms(f, f.p50Ms).c_str(), ms(f, f.p90Ms).c_str(), ms(f, f.p99Ms).c_str(),
                     ms(f, f.maxMs).c_str(), f.lv1Breaches, f.lv2Breaches, f.dropped, f.neverEnded);
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintVerdict(const RunResult& result) {
    for (const std::string& missing : result.missing) {
        std::fprintf(mOut, "%s\n", VisibleText(missing).c_str());
    }
    // Tested first, because an empty `missing` would otherwise report "All 0 expected diagnostics
    // seen." With 5 expected and 2 missing, the last branch prints "2 of 5 expected diagnostics
    // missing."
    if (result.expected == 0) {
        std::fprintf(mOut, "No diagnostics expected: add expect lines to check some.\n");
    } else if (result.missing.empty()) {
        std::fprintf(mOut, "All %zu expected diagnostics seen.\n", result.expected);
    } else {
        std::fprintf(mOut, "%zu of %zu expected diagnostics missing.\n", result.missing.size(),
                     result.expected);
    }
}

// Does nothing when no progress text is standing, so callers needn't check before they print.
void TextReporter::ClearProgress() {
    if (!mProgressShown)
        return;
    // Returns to the first column and erases to the end of the line; the next output then starts
    // on that same line.
    std::fprintf(mOut, "\r\033[K");
    mProgressShown = false;
}

}  // namespace wdctool
