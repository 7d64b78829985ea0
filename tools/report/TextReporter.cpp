#include "TextReporter.h"

#include <unistd.h>

#include <algorithm>

#include "EventNames.h"
#include "StageSummary.h"
#include "TextPieces.h"
#include "VisibleText.h"

namespace wdctool {
namespace {

std::string Ms(int64_t ms) {
    return std::to_string(ms) + " ms";
}

std::string Quoted(const std::string& text) {
    return "\"" + VisibleText(text) + "\"";
}

std::string DroppedText(const Event& e) {
    std::string names;
    for (const std::string& name : e.stages)
        names += " " + VisibleText(name);
    return "end mark " + VisibleText(e.stage) + " dropped " + std::to_string(e.stages.size()) +
           " open stage(s):" + names;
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
        case EventKind::kStillOpen:
            return stage + " still open after " + Ms(e.costMs) + " on thread " +
                   std::to_string(e.stageTid);
        case EventKind::kEndedAfter:
            return stage + " ended after " + Ms(e.costMs) + ", " + Ms(e.overMs) +
                   " past its time-out";
        default:
            return "";
    }
}

constexpr size_t kFunctionWidth = 100;

// Lambdas and templates make names of hundreds of characters; the JSON
// outputs keep them whole.
std::string Shortened(std::string name) {
    if (name.size() > kFunctionWidth)
        name = name.substr(0, kFunctionWidth - 3) + "...";
    return name;
}

// Columns are counted in characters, not bytes: a UTF-8 sequence's
// continuation bytes take no column of their own.
size_t Columns(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Padded(std::string text, size_t width) {
    const size_t columns = Columns(text);
    if (columns < width)
        text.append(width - columns, ' ');
    return text;
}

char PriorityLetter(int priority) {
    constexpr char kLetters[] = "??VDIWEFS";
    return priority >= 0 && priority < 9 ? kLetters[priority] : '?';
}

std::string StackTitle(const Event& event) {
    std::string title = event.kind == EventKind::kSample
                            ? "Sample of thread " + VisibleText(event.thread) + " (tid " +
                                  std::to_string(event.tid) + ")" +
                                  (event.stage.empty() ? "" : " for " + VisibleText(event.stage))
                            : "Stack of hung thread " + VisibleText(event.thread) + " (tid " +
                                  std::to_string(event.tid) +
                                  ") in the dump of timer id=" + std::to_string(event.timerId);
    return title +
           (event.complete ? ":" : ", incomplete: the log ends or moves on before its end:");
}

}  // namespace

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
    ClearProgress();
    const double seconds = std::chrono::duration<double>(line.time - mStart).count();
    std::fprintf(mOut, "%8.3fs  %s log        %c %s: %s\n", seconds,
                 Padded(VisibleText(line.threadName), 11).c_str(), PriorityLetter(line.priority),
                 VisibleText(line.tag).c_str(), VisibleText(line.text).c_str());
}

void TextReporter::OnEvent(const Event& event) {
    if (event.kind == EventKind::kStack || event.kind == EventKind::kSample)
        return PrintStack(event);
    PrintLine(event.time, event.thread, EventWord(event.kind), EventText(event));
}

void TextReporter::OnProgress(const std::string& waitingFor) {
    ClearProgress();
    std::fprintf(mOut, mTerminal ? "           ... %s" : "           ... %s\n", waitingFor.c_str());
    std::fflush(mOut);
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

void TextReporter::PrintLine(Clock::time_point time, const std::string& thread, const char* what,
                             const std::string& text) {
    ClearProgress();
    const double seconds = std::chrono::duration<double>(time - mStart).count();
    std::fprintf(mOut, "%8.3fs  %s %-10s %s\n", seconds, Padded(VisibleText(thread), 11).c_str(),
                 what, text.c_str());
    FlushWhenLive();
}

void TextReporter::PrintStack(const Event& event) {
    ClearProgress();
    std::fprintf(mOut, "\n  %s\n", StackTitle(event).c_str());
    if (!event.detail.empty())
        std::fprintf(mOut, "      (%s)\n", VisibleText(event.detail).c_str());
    for (const StackFrame& frame : event.frames) {
        const std::string function = frame.function.empty() ? "??" : Shortened(frame.function);
        const std::string where =
            std::string(BaseName(frame.module)) + (frame.source.empty() ? "" : ", " + frame.source);
        std::fprintf(mOut, "  %s #%02d %s  (%s)%s\n", frame.marked ? "=>" : "  ", frame.index,
                     VisibleText(function).c_str(), VisibleText(where).c_str(),
                     frame.marked ? "   <-- stuck here" : "");
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintTable(const RunResult& result) {
    size_t stageWidth = 5;
    for (const StageRecord& record : result.stages) {
        stageWidth = std::max(stageWidth, Columns(VisibleText(record.stage)));
    }
    std::fprintf(mOut, "\n  %s  %-11s %9s  %-14s %s\n", Padded("stage", stageWidth).c_str(),
                 "thread", "cost", "threshold", "outcome");
    for (const StageRecord& record : result.stages) {
        const Threshold threshold = DecidingThreshold(record);
        const std::string cost = (CostMeasured(record) ? "" : "~") + Ms(CostMs(record, result.end));
        const std::string limit = Ms(threshold.ms) + " (lv" + std::to_string(threshold.level) + ")";
        std::fprintf(mOut, "  %s  %s %9s  %-14s %s\n",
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
    for (const StageFigures& figures : result.statistics)
        stageWidth = std::max(stageWidth, Columns(VisibleText(figures.stage)));
    std::fprintf(mOut, "  %s  %7s %9s %9s %9s %9s  %6s %6s\n", Padded("stage", stageWidth).c_str(),
                 "count", "p50", "p90", "p99", "max", "lv1", "lv2");
    for (const StageFigures& f : result.statistics) {
        std::fprintf(mOut, "  %s  %7zu %9s %9s %9s %9s  %6zu %6zu\n",
                     Padded(VisibleText(f.stage), stageWidth).c_str(), f.count, Ms(f.p50Ms).c_str(),
                     Ms(f.p90Ms).c_str(), Ms(f.p99Ms).c_str(), Ms(f.maxMs).c_str(), f.lv1Breaches,
                     f.lv2Breaches);
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintVerdict(const RunResult& result) {
    for (const std::string& missing : result.missing) {
        std::fprintf(mOut, "%s\n", VisibleText(missing).c_str());
    }
    if (result.expected == 0) {
        std::fprintf(mOut, "No diagnostics expected: add expect lines to check some.\n");
    } else if (result.missing.empty()) {
        std::fprintf(mOut, "All %zu expected diagnostics seen.\n", result.expected);
    } else {
        std::fprintf(mOut, "%zu of %zu expected diagnostics missing.\n", result.missing.size(),
                     result.expected);
    }
}

void TextReporter::ClearProgress() {
    if (!mProgressShown)
        return;
    std::fprintf(mOut, "\r\033[K");
    mProgressShown = false;
}

}  // namespace wdctool
