#include "monitor/FastStageThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

namespace cdr {
namespace {

std::atomic<FastStageThread*> g_fastStageThreads{nullptr};
std::atomic<uint64_t> g_unwatchedFastStages{0};

pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_exitKey;

// The calling thread's record. Plain pointer: nothing to destroy at exit,
// the key's destructor hands the record back.
thread_local FastStageThread* t_fastStageThread = nullptr;

void ClearFrames(FastStageThread& thread) {
    for (FastStageFrame& frame : thread.frames)
        frame.state.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& word : thread.busy)
        word.store(0, std::memory_order_relaxed);
}

// Gives the record back for the next thread. The release store orders the
// cleared frames before the claim of whoever takes it next.
void ReleaseThread(FastStageThread& thread) {
    ClearFrames(thread);
    thread.tid.store(0, std::memory_order_relaxed);
    thread.claimed.store(false, std::memory_order_release);
}

// Runs as the thread exits, after its thread_local objects are gone. A fast
// stage begun later still (by another key's destructor) takes a record
// again, and the key's next round gives it back.
void ReleaseAtThreadExit(void* record) {
    t_fastStageThread = nullptr;
    ReleaseThread(*static_cast<FastStageThread*>(record));
}

void CreateExitKey() {
    pthread_key_create(&g_exitKey, ReleaseAtThreadExit);
}

// The child of fork() has one thread, the caller's copy: every other record
// belongs to a thread that the child does not have.
void ReleaseOtherThreadsInChild() {
    for (FastStageThread* thread = FirstFastStageThread(); thread != nullptr;
         thread = thread->next) {
        if (thread == t_fastStageThread)
            thread->tid.store(static_cast<int32_t>(gettid()), std::memory_order_relaxed);
        else if (thread->claimed.load(std::memory_order_relaxed))
            ReleaseThread(*thread);
    }
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ReleaseOtherThreadsInChild);

FastStageThread* TakeFreeRecord() {
    for (FastStageThread* thread = FirstFastStageThread(); thread != nullptr;
         thread = thread->next) {
        bool claimed = false;
        if (!thread->claimed.load(std::memory_order_relaxed) &&
            thread->claimed.compare_exchange_strong(claimed, true, std::memory_order_acquire))
            return thread;
    }
    FastStageThread* thread = new (std::nothrow) FastStageThread;
    if (thread == nullptr)
        return nullptr;
    thread->claimed.store(true, std::memory_order_relaxed);
    thread->next = g_fastStageThreads.load(std::memory_order_relaxed);
    while (!g_fastStageThreads.compare_exchange_weak(
        thread->next, thread, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return thread;
}

FastStageThread* ClaimRecord() {
    pthread_once(&g_exitKeyOnce, CreateExitKey);
    FastStageThread* thread = TakeFreeRecord();
    if (thread == nullptr)
        return nullptr;
    // Release: a scan that reads this id also sees the frames as the
    // previous owner's release cleared them (ReadFrame).
    thread->tid.store(static_cast<int32_t>(gettid()), std::memory_order_release);
    pthread_setspecific(g_exitKey, thread);
    t_fastStageThread = thread;
    return thread;
}

int LowestFreeFrame(const FastStageThread& thread) {
    for (int word = 0; word < kBusyWords; ++word) {
        const uint64_t free = ~thread.busy[word].load(std::memory_order_relaxed);
        if (free != 0)
            return word * 64 + __builtin_ctzll(free);
    }
    return -1;
}

void SetBusy(FastStageThread& thread, int frame, bool busy) {
    std::atomic<uint64_t>& word = thread.busy[frame / 64];
    const uint64_t bit = uint64_t{1} << (frame % 64);
    const uint64_t was = word.load(std::memory_order_relaxed);
    word.store(busy ? was | bit : was & ~bit, std::memory_order_relaxed);  // owner only
}

// Reads frame `index` of `thread`; false when it is free or changed while
// it was read.
bool ReadFrame(FastStageThread& thread, int index, OpenFastStage* open) {
    FastStageFrame& frame = thread.frames[index];
    const uint64_t state = frame.state.load(std::memory_order_acquire);
    if (state == 0)
        return false;
    open->frame = &frame;
    open->state = state;
    open->stage = frame.stage.load(std::memory_order_relaxed);
    open->beginNs = frame.beginNs.load(std::memory_order_relaxed);
    open->tid = thread.tid.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return frame.state.load(std::memory_order_relaxed) == state;
}

}  // namespace

FastStageThread* CurrentFastStageThread() {
    FastStageThread* thread = t_fastStageThread;
    return thread != nullptr ? thread : ClaimRecord();
}

FastStageThread* FirstFastStageThread() {
    return g_fastStageThreads.load(std::memory_order_acquire);
}

int BeginFastFrame(FastStageThread& thread, const FastStageInfo& stage, int64_t nowNs) {
    const int index = LowestFreeFrame(thread);
    if (index < 0) {
        g_unwatchedFastStages.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    FastStageFrame& frame = thread.frames[index];
    SetBusy(thread, index, true);
    // Orders the end that freed this frame before the new contents, for a
    // scan still reading the frame's previous stage.
    std::atomic_thread_fence(std::memory_order_release);
    frame.stage.store(&stage, std::memory_order_relaxed);
    frame.beginNs.store(nowNs, std::memory_order_relaxed);
    frame.state.store(++thread.begins << 1, std::memory_order_release);
    return index;
}

EndedFastFrame EndFastFrame(FastStageThread& thread, int index) {
    FastStageFrame& frame = thread.frames[index];
    const uint64_t state = frame.state.exchange(0, std::memory_order_acq_rel);
    SetBusy(thread, index, false);
    if (state == 0)
        return {nullptr, 0, false};
    return {frame.stage.load(std::memory_order_relaxed),
            frame.beginNs.load(std::memory_order_relaxed), (state & kFastStageDropped) != 0};
}

void RestartOwnFastFrames(int64_t nowNs) {
    FastStageThread* thread = t_fastStageThread;
    if (thread == nullptr)
        return;
    for (FastStageFrame& frame : thread->frames) {
        uint64_t state = frame.state.load(std::memory_order_relaxed);
        if (state == 0 || (state & kFastStageDropped) != 0)
            continue;
        // Closed for the moment of the change, as between an end and a begin.
        if (!frame.state.compare_exchange_strong(state, 0, std::memory_order_acquire))
            continue;  // the scan dropped it just now
        frame.beginNs.store(nowNs, std::memory_order_relaxed);
        frame.state.store(++thread->begins << 1, std::memory_order_release);
    }
}

bool IsCurrentFastStageThread(const FastStageThread& thread) {
    return t_fastStageThread == &thread;
}

bool OpenFastStages::Next(OpenFastStage* open) {
    while (mThread != nullptr) {
        if (mBusy == 0) {
            if (++mWord == kBusyWords) {
                mWord = 0;
                mThread = mThread->next;
                if (mThread == nullptr)
                    return false;
            }
            mBusy = mThread->busy[mWord].load(std::memory_order_relaxed);
            continue;
        }
        const int index = mWord * 64 + __builtin_ctzll(mBusy);
        mBusy &= mBusy - 1;
        if (ReadFrame(*mThread, index, open))
            return true;
    }
    return false;
}

bool MarkFastStageDropped(const OpenFastStage& open) {
    uint64_t expected = open.state;
    return open.frame->state.compare_exchange_strong(expected, open.state | kFastStageDropped,
                                                     std::memory_order_acq_rel);
}

uint64_t UnwatchedFastStages() {
    return g_unwatchedFastStages.load(std::memory_order_relaxed);
}

}  // namespace cdr
