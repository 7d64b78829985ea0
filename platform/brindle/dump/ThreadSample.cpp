/*
 * Samples one thread, then logs either its frames between a begin and an end line or a single line
 * with the reason there are none. The calling thread unwinds itself; a thread that may be
 * signalled copies its own stack, which is unwound after it has moved on; for some reasons not to
 * signal, the stack is read in place instead. CaptureAndUnwind folds each outcome into one
 * Unwound, and SampleThread writes the lines only once that is complete.
 */
#include "ThreadSample.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "BacktraceDump.h"
#include "DumpLines.h"
#include "ProcTask.h"
#include "ServiceLog.h"
#include "StackCapture.h"
#include "ThreadUnwind.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

// How long the service waits for the thread to answer. Expiries wait behind
// a sample, so this is short: a thread that can answer does so in
// microseconds.
constexpr Clock::duration kAnswerWait = 250ms;

void LogLine(const std::string& line) {
    // Passed as an argument, so a percent sign in a label or symbol is not read as a format.
    LogInfo("%s", line.c_str());
}

// The thread's frames, or why there are none.
struct Unwound {
    std::vector<Frame> frames;
    // Tested first: the other fields count only while this is empty.
    std::optional<SkipReason> skipped;
    bool live = false;
    std::optional<StackGap> gap;
};

Unwound Skipped(SkipReason reason) {
    Unwound unwound;
    unwound.skipped = reason;
    return unwound;
}

Unwound Found(std::vector<Frame> frames, bool live, std::optional<StackGap> gap) {
    Unwound unwound;
    unwound.frames = std::move(frames);
    unwound.live = live;
    unwound.gap = gap;
    return unwound;
}

Unwound CaptureAndUnwind(pid_t tid) {
    if (tid == 0)
        return Skipped(SkipReason::kNoThread);
    TaskDirectory tasks;
    const std::optional<TaskStatus> status = tasks.Status(tid);
    if (!status)
        return Skipped(SkipReason::kGone);
    if (tid == static_cast<pid_t>(syscall(SYS_gettid)))
        return Found(ThreadUnwinder().UnwindSelf(), false, std::nullopt);
    if (const std::optional<SkipReason> reason =
            ReasonNotToSignal(tasks, tid, *status, InstallDumpSignalHandler())) {
        if (ReadsStackInPlace(*reason)) {
            ThreadUnwinder unwinder;
            if (const std::vector<Frame>* frames = UnwindInPlace(tasks, unwinder, tid))
                return Found(*frames, true, GapOf(*frames));
        }
        return Skipped(*reason);
    }
    // The snapshot is resolved against the modules of its moment.
    ThreadUnwinder unwinder;
    // Must come before Take(): otherwise Unwind() would note the modules itself, after the thread
    // has moved on.
    unwinder.NoteModules();
    StackCapture capture;
    const std::vector<Capture> captures = capture.Take({tid}, Clock::now() + kAnswerWait);
    // Points into memory of `capture`, which must therefore outlive the unwinding below.
    const ThreadSnapshot& snapshot = captures[0].snapshot;
    switch (captures[0].outcome) {
        case CaptureOutcome::kCaptured: {
            // A copy, since Unwind() returns a reference to storage that the next unwind reuses.
            std::vector<Frame> frames = unwinder.Unwind(snapshot);
            // Worked out before the frames are moved from.
            const std::optional<StackGap> gap = GapOf(snapshot, frames);
            return Found(std::move(frames), false, gap);
        }
        case CaptureOutcome::kGone:
            return Skipped(SkipReason::kGone);
        case CaptureOutcome::kSignalTaken:
            return Skipped(SkipReason::kSignalUnavailable);
        case CaptureOutcome::kNoAnswer:
            break;
    }
    return Skipped(SkipReason::kNoAnswer);
}

}  // namespace

void SampleThread(const SampleRequest& request) {
    const Clock::time_point start = Clock::now();
    Unwound unwound = CaptureAndUnwind(request.tid);
    // An unwind without frames becomes a skip, so a begin line is followed by at least one frame.
    if (!unwound.skipped && unwound.frames.empty())
        unwound.skipped = SkipReason::kNoFrames;
    if (unwound.skipped)
        return LogLine(FormatLine(SampleSkipped{request.tid, *unwound.skipped, request.label}));
    LogLine(FormatLine(SampleBegin{request.tid, request.label, unwound.live, unwound.gap}));
    for (size_t i = 0; i < unwound.frames.size(); ++i)
        LogLine(FormatFrameLine("sample frame", DumpFrame{request.tid, i, unwound.frames[i]}));
    // Covers the capture, the unwinding and the logging of the frames.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    LogLine(FormatLine(SampleEnd{request.tid, unwound.frames.size(), elapsed.count()}));
}

}  // namespace brindle
