#include "BacktraceDump.h"
#include "DumpNotes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The first thread seen with each stack since Clear(), found by the stack's
// pcs. The storage stays from one dump to the next: a dump takes from the
// heap only when it sees more distinct stacks than every dump before it.
class StackFolder {
  public:
    void Clear();
    // The thread first seen with the pcs of `frames`; `tid` itself when it is
    // the first, which is then noted.
    pid_t FirstWith(const std::vector<Frame>& frames, pid_t tid);

  private:
    struct Stack {
        uint64_t hash;
        size_t begin;  // into mPcs
        size_t count;
        pid_t tid;
    };
    static uint64_t HashOf(const std::vector<Frame>& frames);
    bool Equal(const Stack& stack, const std::vector<Frame>& frames) const;
    void Grow();

    std::vector<uint64_t> mPcs;  // the pcs of every stack noted, one after the other
    std::vector<Stack> mStacks;
    std::vector<uint32_t> mBuckets;  // 1 + an index into mStacks; 0 when free
};

void StackFolder::Clear() {
    mPcs.clear();
    mStacks.clear();
    std::fill(mBuckets.begin(), mBuckets.end(), 0);
}

uint64_t StackFolder::HashOf(const std::vector<Frame>& frames) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the pcs
    for (const Frame& frame : frames)
        hash = (hash ^ frame.pc) * 1099511628211ull;
    return hash;
}

bool StackFolder::Equal(const Stack& stack, const std::vector<Frame>& frames) const {
    if (stack.count != frames.size())
        return false;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (mPcs[stack.begin + i] != frames[i].pc)
            return false;
    }
    return true;
}

// At most half the buckets in use, so that a probe ends soon.
void StackFolder::Grow() {
    mBuckets.assign(std::max<size_t>(64, mBuckets.size() * 2), 0);
    const size_t mask = mBuckets.size() - 1;
    for (size_t i = 0; i < mStacks.size(); ++i) {
        size_t at = mStacks[i].hash & mask;
        while (mBuckets[at] != 0)
            at = (at + 1) & mask;
        mBuckets[at] = static_cast<uint32_t>(i + 1);
    }
}

pid_t StackFolder::FirstWith(const std::vector<Frame>& frames, pid_t tid) {
    if ((mStacks.size() + 1) * 2 > mBuckets.size())
        Grow();
    const uint64_t hash = HashOf(frames);
    const size_t mask = mBuckets.size() - 1;
    size_t at = hash & mask;
    for (; mBuckets[at] != 0; at = (at + 1) & mask) {
        const Stack& stack = mStacks[mBuckets[at] - 1];
        if (stack.hash == hash && Equal(stack, frames))
            return stack.tid;
    }
    mStacks.push_back(Stack{hash, mPcs.size(), frames.size(), tid});
    for (const Frame& frame : frames)
        mPcs.push_back(frame.pc);
    mBuckets[at] = static_cast<uint32_t>(mStacks.size());
    return tid;
}

// What one dump builds and the next reuses, so that a warm dump takes
// nothing from the host's heap per thread or per line. Only the service
// thread touches it, one dump at a time.
struct DumpScratch {
    std::string line;
    std::vector<pid_t> tids;
    std::vector<Task> batch;
    std::vector<pid_t> batchTids;
    DumpFrame frameLine;
    StackFolder folder;
};

DumpScratch& Scratch() {
    static DumpScratch* const scratch = new DumpScratch;  // never destroyed
    return *scratch;
}

// What the lines of one thread's stack say beside its frames.
struct StackMarks {
    bool live = false;
    std::optional<StackGap> gap;
    std::vector<std::string> kernelFrames;
    NoteList notes;  // those the thread's handler copied
};

class Dump {
  public:
    Dump(const DueTimer& timer, DumpScratch& scratch);
    void Run();

  private:
    template <typename Line>
    void Write(const Line& line);
    void Visit(pid_t tid, pid_t focus, std::vector<Task>& batch);
    std::optional<SkipReason> ReasonNotToSignal(const Task& task);
    bool DumpInPlace(const Task& task);
    void DumpBatch(const std::vector<Task>& batch);
    void EmitFrames(const Task& task, const std::vector<Frame>& frames, const StackMarks& marks);
    void EmitSkipped(const Task& task, SkipReason reason);
    void EmitThreadLine(const Task& task, const StackMarks& marks);
    ThreadUnwinder& Unwinder();

    const DueTimer& mTimer;
    DumpScratch& mScratch;
    const pid_t mPid;
    const pid_t mSelf;
    const Clock::time_point mStart;
    DumpOutput mOutput;
    TaskDirectory mTasks;
    const bool mCanSignal;
    bool mHandlerLost = false;
    StackCapture mCapture;
    const size_t mBatchSize = StackCapture::BatchSize();
    std::optional<ThreadUnwinder> mUnwinder;
    Clock::duration mBudgetLeft = kAnswerBudget;
    size_t mUnwound = 0;
    size_t mSkipped = 0;
    size_t mPartial = 0;
    int64_t mLongestHoldNs = 0;
};

Dump::Dump(const DueTimer& timer, DumpScratch& scratch)
    : mTimer(timer),
      mScratch(scratch),
      mPid(getpid()),
      mSelf(static_cast<pid_t>(syscall(SYS_gettid))),
      mStart(Clock::now()),
      mOutput(timer.id),
      mCanSignal(InstallDumpSignalHandler()) {}

void Dump::Run() {
    mScratch.folder.Clear();
    std::vector<pid_t>& tids = mScratch.tids;
    const int listErrno = mTasks.List(tids);
    Write(DumpBegin{mPid, mTimer.id, tids.size(), ProcessName(), mTimer.name});
    pid_t focus = FocusThreadOf(mTimer.name);
    if (std::find(tids.begin(), tids.end(), focus) == tids.end())
        focus = 0;
    std::vector<Task>& batch = mScratch.batch;
    batch.clear();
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
    mScratch.line.clear();
    FormatLine(end, mScratch.line);
    mOutput.WriteLast(mScratch.line);
}

template <typename Line>
void Dump::Write(const Line& line) {
    mScratch.line.clear();
    FormatLine(line, mScratch.line);
    mOutput.Write(mScratch.line);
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
    if (task.focus || batch.size() == mBatchSize) {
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
    const std::vector<Frame>* frames = UnwindInPlace(mTasks, Unwinder(), task.tid);
    if (frames == nullptr)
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
    std::vector<pid_t>& tids = mScratch.batchTids;
    tids.clear();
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
                const std::vector<Frame>& frames = Unwinder().Unwind(snapshot);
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
        Write(DumpKernelFrame{task.tid, i, marks.kernelFrames[i]});
    ++(marks.gap ? mPartial : mUnwound);
    const pid_t first = mScratch.folder.FirstWith(frames, task.tid);
    if (first != task.tid)
        return Write(DumpSame{task.tid, first});
    // A frame line of its own keeps its strings' buffers from line to line.
    DumpFrame& line = mScratch.frameLine;
    line.tid = task.tid;
    for (size_t i = 0; i < frames.size(); ++i) {
        line.index = i;
        line.frame = frames[i];
        Write(line);
    }
}

void Dump::EmitSkipped(const Task& task, SkipReason reason) {
    EmitThreadLine(task, {});
    Write(DumpSkipped{task.tid, reason});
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
    Write(line);
}

ThreadUnwinder& Dump::Unwinder() {
    if (!mUnwinder)
        mUnwinder.emplace();
    return *mUnwinder;
}

}  // namespace

void DumpBacktraces(const DueTimer& timer) {
    Dump(timer, Scratch()).Run();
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

const std::vector<Frame>* UnwindInPlace(TaskDirectory& tasks, ThreadUnwinder& unwinder, pid_t tid) {
    const std::optional<BlockedRegisters> registers = tasks.Registers(tid);
    if (!registers)
        return nullptr;
    ucontext_t context;
    const std::vector<Frame>& frames =
        unwinder.Unwind(LiveSnapshot(tid, registers->sp, registers->pc, context));
    return frames.empty() ? nullptr : &frames;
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
