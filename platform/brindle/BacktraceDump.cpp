/*
 * Writes a backtrace of each thread in the process for one due timer, between a begin line and an
 * end line with totals. Each listed thread is unwound directly if it is the dumping thread, and
 * otherwise asked by signal to park so that its context can be read. Threads that stay silent for
 * a short wait are set aside and tried again after the rest, all waits drawing on one shared
 * budget. Each thread ends as either unwound or skipped with a reason, so the two totals add up to
 * the number listed.
 */
#include "BacktraceDump.h"

#include <backtrace/BacktraceMap.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ContextCapture.h"
#include "DumpFormat.h"
#include "DumpOutput.h"
#include "ProcTask.h"
#include "ThreadUnwind.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxFramesPerThread = 64;
// Shared by all threads: 64 threads with full 64-frame stacks use it up, and later ones are
// skipped for size.
constexpr size_t kMaxFrameLines = 4096;
// All the waiting for threads that do not answer, over the whole dump.
constexpr Clock::duration kAnswerBudget = 1s;
// How long one thread may take to answer before the dump moves on to the
// next one and comes back to it at the end.
constexpr Clock::duration kPatience = 100ms;

struct ThreadInfo {
    pid_t tid;
    std::optional<TaskStatus> status;  // nothing when the thread has gone
};

// The status is the one read on the first visit, so a late answer is still printed with that
// earlier state and name.
struct Deferred {
    ThreadInfo thread;
    ContextRequest request;
};

class Dump {
  public:
    explicit Dump(const DueTimer& timer);
    void Run();

  private:
    void DumpThread(const ThreadInfo& thread);
    void DumpDeferred(const Deferred& deferred);
    void DumpParked(const ThreadInfo& thread, const ContextRequest& request);
    bool AwaitCharged(const ContextRequest& request, Clock::duration patience);
    void EmitFrames(const ThreadInfo& thread, const std::vector<Frame>& frames);
    void EmitSkipped(const ThreadInfo& thread, SkipReason reason);
    void EmitThreadLine(const ThreadInfo& thread);
    size_t FrameAllowance() const;

    // Held by reference, so the timer must outlive the dump.
    const DueTimer& mTimer;
    const pid_t mPid;
    const pid_t mSelf;
    const Clock::time_point mStart;
    DumpOutput mOutput;
    std::unique_ptr<BacktraceMap> mMap;
    const bool mCanSignal;
    Clock::duration mBudgetLeft = kAnswerBudget;
    size_t mRequestsSent = 0;
    size_t mFrameLines = 0;
    size_t mUnwound = 0;
    size_t mSkipped = 0;
    std::vector<Deferred> mDeferred;
};

Dump::Dump(const DueTimer& timer)
    : mTimer(timer),
      mPid(getpid()),
      mSelf(static_cast<pid_t>(syscall(SYS_gettid))),
      mStart(Clock::now()),
      mOutput(timer.id),
      mMap(BacktraceMap::Create(mPid)),
      mCanSignal(InstallDumpSignalHandler()) {}

void Dump::Run() {
    const std::vector<pid_t> tids = ListTasks();
    mOutput.Write(BeginLine(mPid, mTimer.id, tids.size(), mTimer.name));
    ContextRequest::StartRound();
    for (const pid_t tid : tids)
        DumpThread({tid, ReadTaskStatus(tid)});
    // The first silent thread here may use up the remaining budget; those after it are still
    // dumped if they have parked by then.
    for (const Deferred& deferred : mDeferred)
        DumpDeferred(deferred);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart);
    mOutput.WriteLast(EndLine(mPid, mTimer.id, {tids.size(), mUnwound, mSkipped, elapsed}));
}

void Dump::DumpThread(const ThreadInfo& thread) {
    if (!thread.status)
        return EmitSkipped(thread, SkipReason::kGone);
    if (!mMap)
        return EmitSkipped(thread, SkipReason::kNoFrames);
    if (FrameAllowance() == 0)
        return EmitSkipped(thread, SkipReason::kSizeLimit);
    // Tested before mCanSignal, as the dumping thread's own stack needs no signal and no captured
    // context.
    if (thread.tid == mSelf) {
        return EmitFrames(thread, UnwindThread(*mMap, thread.tid, nullptr, FrameAllowance()));
    }
    if (!mCanSignal)
        return EmitSkipped(thread, SkipReason::kSignalUnavailable);
    // A thread that blocks the signal would leave it pending: do not send it.
    if (BlocksSignal(*thread.status, DumpSignal())) {
        return EmitSkipped(thread, SkipReason::kBlocksSignal);
    }
    // Counts requests sent over the whole dump, answered or not; a failed send takes no slot.
    if (mRequestsSent == ContextRequest::kSlots)
        return EmitSkipped(thread, SkipReason::kSizeLimit);
    const std::optional<ContextRequest> request = ContextRequest::Send(thread.tid);
    if (!request)
        return EmitSkipped(thread, SkipReason::kGone);
    ++mRequestsSent;
    if (AwaitCharged(*request, kPatience))
        return DumpParked(thread, *request);
    mDeferred.push_back({thread, *request});
}

void Dump::DumpDeferred(const Deferred& deferred) {
    // Withdraw() is tried only after the wait has failed; when it is refused, the request is
    // handled as answered.
    if (AwaitCharged(deferred.request, mBudgetLeft) || !deferred.request.Withdraw()) {
        return DumpParked(deferred.thread, deferred.request);
    }
    EmitSkipped(deferred.thread, SkipReason::kNoAnswer);
}

void Dump::DumpParked(const ThreadInfo& thread, const ContextRequest& request) {
    ucontext_t* context = request.HoldForReading();
    if (context == nullptr)
        return EmitSkipped(thread, SkipReason::kNoAnswer);
    std::vector<Frame> frames = UnwindThread(*mMap, thread.tid, context, FrameAllowance());
    // Writing the lines can be slow: the thread goes back to work first.
    request.Release();
    EmitFrames(thread, frames);
}

// Waits only as long as the budget allows, and charges the wait to it when
// the thread did not answer.
bool Dump::AwaitCharged(const ContextRequest& request, Clock::duration patience) {
    const Clock::time_point start = Clock::now();
    if (request.AwaitParked(start + std::min(patience, mBudgetLeft)))
        return true;
    // Waits can overrun their deadline, so the charge is capped to keep the budget from going
    // negative. Ten silent threads at 100 ms each use up the whole second, and the next gets no
    // wait.
    mBudgetLeft -= std::min(mBudgetLeft, Clock::now() - start);
    return false;
}

void Dump::EmitFrames(const ThreadInfo& thread, const std::vector<Frame>& frames) {
    if (frames.empty()) {
        // A thread that answered late may find the frame lines used up.
        return EmitSkipped(thread,
                           FrameAllowance() == 0 ? SkipReason::kSizeLimit : SkipReason::kNoFrames);
    }
    EmitThreadLine(thread);
    for (size_t i = 0; i < frames.size(); ++i) {
        mOutput.Write(FrameLine(thread.tid, i, frames[i]));
    }
    mFrameLines += frames.size();
    ++mUnwound;
}

void Dump::EmitSkipped(const ThreadInfo& thread, SkipReason reason) {
    EmitThreadLine(thread);
    mOutput.Write(SkippedLine(thread.tid, reason));
    ++mSkipped;
}

void Dump::EmitThreadLine(const ThreadInfo& thread) {
    if (thread.status) {
        mOutput.Write(ThreadLine(thread.tid, thread.status->state, thread.status->name));
    } else {
        mOutput.Write(ThreadLine(thread.tid, '?', ""));
    }
}

size_t Dump::FrameAllowance() const {
    // The subtraction is unsigned, so mFrameLines must never pass the limit; this relies on
    // UnwindThread() returning no more frames than the allowance it was given. With 4090 lines
    // written, the next thread gets 6.
    return std::min(kMaxFramesPerThread, kMaxFrameLines - mFrameLines);
}

}  // namespace

void DumpBacktraces(const DueTimer& timer) {
    Dump(timer).Run();
}

}  // namespace brindle
