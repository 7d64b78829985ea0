#include "BacktraceDump.h"
#include "DumpNotes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "DumpLines.h"
#include "DumpOutput.h"
#include "ProcTask.h"
#include "StackCapture.h"
#include "ThreadUnwind.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

// All the waiting for threads that do not answer, over the whole dump.
constexpr Clock::duration kAnswerBudget = 1s;
// What a batch still waits once that budget is spent, for threads that are
// merely slow to be scheduled.
constexpr Clock::duration kLeastPatience = 20ms;

struct Task {
    pid_t tid;
    std::optional<TaskStatus> status;  // nothing when the thread has gone
    bool focus;
};

// What the lines of one thread's stack say beside its frames.
struct StackMarks {
    bool live = false;
    std::optional<StackGap> gap;
    std::vector<std::string> kernelFrames;
    NoteList notes;  // those the thread's handler copied
};

class Dump {
  public:
    explicit Dump(const DueTimer& timer);
    void Run();

  private:
    void Visit(pid_t tid, pid_t focus, std::vector<Task>& batch);
    std::optional<SkipReason> ReasonNotToSignal(const Task& task);
    bool DumpInPlace(const Task& task);
    void DumpBatch(const std::vector<Task>& batch);
    void EmitFrames(const Task& task, const std::vector<Frame>& frames, const StackMarks& marks);
    void EmitSkipped(const Task& task, SkipReason reason);
    void EmitThreadLine(const Task& task, const StackMarks& marks);
    ThreadUnwinder& Unwinder();

    const DueTimer& mTimer;
    const pid_t mPid;
    const pid_t mSelf;
    const Clock::time_point mStart;
    DumpOutput mOutput;
    TaskDirectory mTasks;
    const bool mCanSignal;
    bool mHandlerLost = false;
    StackCapture mCapture;
    std::optional<ThreadUnwinder> mUnwinder;
    Clock::duration mBudgetLeft = kAnswerBudget;
    // The first thread seen with each stack, by its pcs, for folding.
    std::map<std::vector<uint64_t>, pid_t> mFirstWithStack;
    size_t mUnwound = 0;
    size_t mSkipped = 0;
    size_t mPartial = 0;
    int64_t mLongestHoldNs = 0;
};

Dump::Dump(const DueTimer& timer)
    : mTimer(timer),
      mPid(getpid()),
      mSelf(static_cast<pid_t>(syscall(SYS_gettid))),
      mStart(Clock::now()),
      mOutput(timer.id),
      mCanSignal(InstallDumpSignalHandler()) {}

void Dump::Run() {
    std::vector<pid_t> tids;
    const int listErrno = mTasks.List(tids);
    mOutput.Write(FormatLine(DumpBegin{mPid, mTimer.id, tids.size(), ProcessName(), mTimer.name}));
    pid_t focus = FocusThreadOf(mTimer.name);
    if (std::find(tids.begin(), tids.end(), focus) == tids.end())
        focus = 0;
    std::vector<Task> batch;
    if (focus != 0)
        Visit(focus, focus, batch);
    for (const pid_t tid : tids) {
        if (tid != focus)
            Visit(tid, focus, batch);
    }
    DumpBatch(batch);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart);
    DumpEnd end{mPid,     mTimer.id,       tids.size(),          mUnwound,
                mSkipped, elapsed.count(), mLongestHoldNs / 1000};
    end.partial = mPartial;
    end.listErrno = listErrno;
    mOutput.WriteLast(FormatLine(end));
}

// Dumps the thread at once or queues it for the next batch of signals; the
// focus thread goes in a batch of its own, ahead of every other.
void Dump::Visit(pid_t tid, pid_t focus, std::vector<Task>& batch) {
    const Task task{tid, mTasks.Status(tid), tid == focus};
    if (!task.status)
        return EmitSkipped(task, SkipReason::kGone);
    if (tid == mSelf)
        return EmitFrames(task, Unwinder().UnwindSelf(), {});
    if (const std::optional<SkipReason> reason = ReasonNotToSignal(task)) {
        if (ReadsStackInPlace(*reason) && DumpInPlace(task))
            return;
        return EmitSkipped(task, *reason);
    }
    batch.push_back(task);
    if (task.focus || batch.size() == StackCapture::kBatch) {
        DumpBatch(batch);
        batch.clear();
    }
}

std::optional<SkipReason> Dump::ReasonNotToSignal(const Task& task) {
    return brindle::ReasonNotToSignal(mTasks, task.tid, *task.status, mCanSignal && !mHandlerLost);
}

// A thread that is not signalled but sits in the kernel: its stack from the
// registers /proc shows, and for one that waits uninterruptibly the kernel's
// frames too. False when there is nothing to show.
bool Dump::DumpInPlace(const Task& task) {
    std::optional<std::vector<Frame>> frames = UnwindInPlace(mTasks, Unwinder(), task.tid);
    if (!frames)
        return false;
    StackMarks marks;
    marks.live = true;
    marks.gap = GapOf(*frames);
    if (task.status->state == 'D')
        marks.kernelFrames = mTasks.KernelFrames(task.tid);
    EmitFrames(task, *frames, marks);
    return true;
}

void Dump::DumpBatch(const std::vector<Task>& batch) {
    if (batch.empty())
        return;
    // Someone may have taken the signal over since the dump began: stop
    // sending it, rather than hand their handler our signals.
    if (!mHandlerLost && !DumpSignalHandlerIsOurs())
        mHandlerLost = true;
    if (mHandlerLost) {
        for (const Task& task : batch)
            EmitSkipped(task, SkipReason::kSignalUnavailable);
        return;
    }
    std::vector<pid_t> tids;
    for (const Task& task : batch)
        tids.push_back(task.tid);
    // The snapshots are resolved against the modules of their moment.
    Unwinder().NoteModules();
    const Clock::time_point start = Clock::now();
    const std::vector<Capture> captures =
        mCapture.Take(tids, start + std::max(mBudgetLeft, kLeastPatience));
    const bool allAnswered = std::none_of(
        captures.begin(), captures.end(),
        [](const Capture& capture) { return capture.outcome == CaptureOutcome::kNoAnswer; });
    if (!allAnswered)
        mBudgetLeft -= std::min(mBudgetLeft, Clock::now() - start);
    // Every thread of the batch is back at work; only the copies are read now.
    for (size_t i = 0; i < batch.size(); ++i) {
        const ThreadSnapshot& snapshot = captures[i].snapshot;
        switch (captures[i].outcome) {
            case CaptureOutcome::kCaptured: {
                mLongestHoldNs = std::max(mLongestHoldNs, snapshot.holdNs);
                const std::vector<Frame> frames = Unwinder().Unwind(snapshot);
                EmitFrames(batch[i], frames,
                           {false, GapOf(snapshot, frames), {}, NoteListOf(snapshot.notes)});
                break;
            }
            case CaptureOutcome::kGone:
                EmitSkipped(batch[i], SkipReason::kGone);
                break;
            case CaptureOutcome::kNoAnswer:
                EmitSkipped(batch[i], SkipReason::kNoAnswer);
                break;
            case CaptureOutcome::kSignalTaken:
                mHandlerLost = true;
                EmitSkipped(batch[i], SkipReason::kSignalUnavailable);
                break;
        }
    }
}

// A thread whose frames are those of an earlier one gets a line naming that
// thread instead: a pool of idle workers costs one stack.
void Dump::EmitFrames(const Task& task, const std::vector<Frame>& frames, const StackMarks& marks) {
    if (frames.empty())
        return EmitSkipped(task, SkipReason::kNoFrames);
    EmitThreadLine(task, marks);
    for (size_t i = 0; i < marks.kernelFrames.size(); ++i)
        mOutput.Write(FormatLine(DumpKernelFrame{task.tid, i, marks.kernelFrames[i]}));
    ++(marks.gap ? mPartial : mUnwound);
    std::vector<uint64_t> pcs;
    for (const Frame& frame : frames)
        pcs.push_back(frame.pc);
    const auto [first, isNew] = mFirstWithStack.emplace(std::move(pcs), task.tid);
    if (!isNew) {
        mOutput.Write(FormatLine(DumpSame{task.tid, first->second}));
        return;
    }
    for (size_t i = 0; i < frames.size(); ++i)
        mOutput.Write(FormatLine(DumpFrame{task.tid, i, frames[i]}));
}

void Dump::EmitSkipped(const Task& task, SkipReason reason) {
    EmitThreadLine(task, {});
    mOutput.Write(FormatLine(DumpSkipped{task.tid, reason}));
    ++mSkipped;
}

void Dump::EmitThreadLine(const Task& task, const StackMarks& marks) {
    DumpThread line;
    line.tid = task.tid;
    line.state = task.status ? task.status->state : '?';
    line.focus = task.focus;
    line.live = marks.live;
    line.gap = marks.gap;
    line.notes = marks.notes;
    if (task.status)
        line.name = task.status->name;
    mOutput.Write(FormatLine(line));
}

ThreadUnwinder& Dump::Unwinder() {
    if (!mUnwinder)
        mUnwinder.emplace();
    return *mUnwinder;
}

}  // namespace

void DumpBacktraces(const DueTimer& timer) {
    Dump(timer).Run();
}

std::optional<SkipReason> ReasonNotToSignal(TaskDirectory& tasks, pid_t tid,
                                            const TaskStatus& status, bool canSignal) {
    if (status.state == 'Z' || status.state == 'X')
        return SkipReason::kZombie;
    // A stopped thread and one in an uninterruptible wait (a driver call,
    // vfork) cannot run the handler until they go on.
    if (status.state == 't' || status.state == 'T')
        return SkipReason::kStopped;
    if (status.state == 'D')
        return SkipReason::kUninterruptible;
    if (!canSignal)
        return SkipReason::kSignalUnavailable;
    // A blocked signal would stay pending and arrive at some later moment.
    if (InSignalSet(status.blockedMask, DumpSignal()))
        return SkipReason::kBlocksSignal;
    if (status.state == 'S' && tasks.WaitsForSignal(tid, DumpSignal()))
        return SkipReason::kInSignalWait;
    return std::nullopt;
}

bool ReadsStackInPlace(SkipReason reason) {
    return reason == SkipReason::kStopped || reason == SkipReason::kUninterruptible ||
           reason == SkipReason::kBlocksSignal || reason == SkipReason::kInSignalWait;
}

std::optional<std::vector<Frame>> UnwindInPlace(TaskDirectory& tasks, ThreadUnwinder& unwinder,
                                                pid_t tid) {
    const std::optional<BlockedRegisters> registers = tasks.Registers(tid);
    if (!registers)
        return std::nullopt;
    ucontext_t context;
    std::vector<Frame> frames =
        unwinder.Unwind(LiveSnapshot(tid, registers->sp, registers->pc, context));
    if (frames.empty())
        return std::nullopt;
    return frames;
}

std::optional<StackGap> GapOf(const ThreadSnapshot& snapshot, const std::vector<Frame>& frames) {
    if (!snapshot.live && snapshot.stackSize == 0)
        return StackGap::kStackUnmapped;
    return GapOf(frames);
}

std::optional<StackGap> GapOf(const std::vector<Frame>& frames) {
    if (!frames.empty() && frames.back().readRefused)
        return StackGap::kReadRefused;
    return std::nullopt;
}

pid_t FocusThreadOf(std::string_view timerName) {
    constexpr std::string_view kMark = "-tid";
    const size_t at = timerName.rfind(kMark);
    if (at == std::string_view::npos)
        return 0;
    const std::string_view digits = timerName.substr(at + kMark.size());
    if (digits.empty() || digits.size() > 9)
        return 0;
    pid_t tid = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        tid = tid * 10 + (c - '0');
    }
    return tid;
}

}  // namespace brindle
