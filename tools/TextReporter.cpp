#include "TextReporter.h"

#include <unistd.h>

#include <algorithm>

#include "StageSummary.h"
#include "VisibleText.h"

namespace wdctool {
namespace {

std::string Ms(int64_t ms) {
    return std::to_string(ms) + " ms";
}

std::string Quoted(const std::string& text) {
    return "\"" + VisibleText(text) + "\"";
}

std::string EventText(const RunEvent& e) {
    const std::string stage = VisibleText(e.stage);
    switch (e.type) {
        case RunEventType::kStageBegun:
            return stage + "  (time-out " + Ms(e.timeoutMs) + ")";
        case RunEventType::kStageEnded:
            return stage + "  " + Ms(e.costMs) + "  (lv1 " + Ms(e.lv1Ms) + ", lv2 " + Ms(e.lv2Ms) +
                   ")";
        case RunEventType::kEndMissed:
            return stage + ": no open stage of that name (already dropped)";
        case RunEventType::kStageTimedOut:
            return stage + "  open " + Ms(e.costMs) + ", time-out " + Ms(e.thresholdMs) +
                   ": dropped by the scan";
        case RunEventType::kStagesDropped: {
            std::string names;
            for (const std::string& name : e.stages)
                names += " " + VisibleText(name);
            return "end mark " + stage + " dropped " + std::to_string(e.stages.size()) +
                   " open stage(s):" + names;
        }
        case RunEventType::kJank:
            return stage + "  " + Ms(e.costMs) + " >= lv" + std::to_string(e.level) + " " +
                   Ms(e.thresholdMs) + ": " + VisibleText(e.detail);
        case RunEventType::kBacktraceRequested:
            return "for " + stage + " (lv" + std::to_string(e.level) + "): timer " +
                   Quoted(e.timer) + " flag " + std::to_string(e.flag);
        case RunEventType::kTimerAlreadyArmed:
            return "timer " + Quoted(e.timer) + " is still armed: no second timer";
        case RunEventType::kTimerArmed:
            return "timer id=" + std::to_string(e.timerId) + " for " + stage + ", fires in 1 s";
        case RunEventType::kTimerFired:
            return "timer id=" + std::to_string(e.timerId) + " for " + stage +
                   ": the service dumps every thread";
        case RunEventType::kDumpWritten:
            return "timer id=" + std::to_string(e.timerId) + ": " + std::to_string(e.threads) +
                   " threads, " + std::to_string(e.unwound) + " unwound in " + Ms(e.elapsedMs);
        case RunEventType::kHungStack:
            return "";
    }
    return "";
}

const char* EventWord(RunEventType type) {
    switch (type) {
        case RunEventType::kStageBegun:
            return "begin";
        case RunEventType::kStageEnded:
            return "end";
        case RunEventType::kEndMissed:
            return "end";
        case RunEventType::kStageTimedOut:
            return "TIMED OUT";
        case RunEventType::kStagesDropped:
            return "DROPPED";
        case RunEventType::kJank:
            return "JANK";
        case RunEventType::kBacktraceRequested:
            return "BACKTRACE";
        case RunEventType::kTimerAlreadyArmed:
        case RunEventType::kTimerArmed:
            return "timer";
        case RunEventType::kTimerFired:
            return "FIRED";
        case RunEventType::kDumpWritten:
            return "dump";
        case RunEventType::kHungStack:
            return "stack";
    }
    return "";
}

constexpr size_t kFunctionWidth = 100;

// Lambdas and templates make names of hundreds of characters; the JSON
// outputs keep them whole.
std::string Shortened(std::string name) {
    if (name.size() > kFunctionWidth)
        name = name.substr(0, kFunctionWidth - 3) + "...";
    return name;
}

// The file name is enough at a terminal; the JSON outputs keep the path.
std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string Padded(std::string text, size_t width) {
    if (text.size() < width)
        text.resize(width, ' ');
    return text;
}

}  // namespace

TextReporter::TextReporter(FILE* out, bool showLog)
    : mOut(out), mShowLog(showLog), mTerminal(isatty(fileno(out)) != 0) {}

void TextReporter::OnStart(const std::string& title, Clock::time_point start) {
    mStart = start;
    std::fprintf(mOut, "%s\n\n", title.c_str());
}

void TextReporter::OnLogLine(const CapturedLine& line) {
    if (!mShowLog)
        return;
    ClearProgress();
    const double seconds = std::chrono::duration<double>(line.time - mStart).count();
    std::fprintf(mOut, "%8.3fs  %-11s log        %d %s: %s\n", seconds,
                 VisibleText(line.threadName).c_str(), line.priority, VisibleText(line.tag).c_str(),
                 VisibleText(line.text).c_str());
}

void TextReporter::OnEvent(const RunEvent& event) {
    if (event.type == RunEventType::kHungStack)
        return PrintStack(event);
    PrintLine(event.time, event.thread, EventWord(event.type), EventText(event));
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
    PrintVerdict(result);
    std::fflush(mOut);
}

void TextReporter::PrintLine(Clock::time_point time, const std::string& thread, const char* what,
                             const std::string& text) {
    ClearProgress();
    const double seconds = std::chrono::duration<double>(time - mStart).count();
    std::fprintf(mOut, "%8.3fs  %-11s %-10s %s\n", seconds, VisibleText(thread).c_str(), what,
                 text.c_str());
    std::fflush(mOut);
}

void TextReporter::PrintStack(const RunEvent& event) {
    ClearProgress();
    std::fprintf(mOut, "\n  Stack of hung thread %s (tid %d) in the dump of timer id=%d:\n",
                 event.thread.c_str(), event.tid, event.timerId);
    if (!event.detail.empty())
        std::fprintf(mOut, "      (%s)\n", event.detail.c_str());
    for (const StackFrame& frame : event.frames) {
        const std::string function = frame.function.empty() ? "??" : Shortened(frame.function);
        std::fprintf(mOut, "  %s #%02d %s  (%s)%s\n", frame.marked ? "=>" : "  ", frame.index,
                     VisibleText(function).c_str(), VisibleText(BaseName(frame.module)).c_str(),
                     frame.marked ? "   <-- stuck here" : "");
    }
    std::fprintf(mOut, "\n");
}

void TextReporter::PrintTable(const RunResult& result) {
    size_t stageWidth = 5;
    for (const StageRecord& record : result.stages) {
        stageWidth = std::max(stageWidth, VisibleText(record.stage).size());
    }
    std::fprintf(mOut, "\n  %s  %-11s %9s  %-14s %s\n", Padded("stage", stageWidth).c_str(),
                 "thread", "cost", "threshold", "outcome");
    for (const StageRecord& record : result.stages) {
        const Threshold threshold = DecidingThreshold(record);
        const std::string cost = (CostMeasured(record) ? "" : "~") + Ms(CostMs(record, result.end));
        const std::string limit = Ms(threshold.ms) + " (lv" + std::to_string(threshold.level) + ")";
        std::fprintf(mOut, "  %s  %-11s %9s  %-14s %s\n",
                     Padded(VisibleText(record.stage), stageWidth).c_str(),
                     VisibleText(record.thread).c_str(), cost.c_str(), limit.c_str(),
                     OutcomeText(record).c_str());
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
