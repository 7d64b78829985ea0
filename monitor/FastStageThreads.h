// The per-thread records of fast stages (FastStage.h), and how the worker's
// scan reads them while their threads go on marking.
//
// Each thread that marks a fast stage owns one FastStageThread, taken from a
// list that only grows: a record is never freed, only handed to the next
// thread once its own has exited, so a reader may hold a pointer to any
// record at any time. A record holds kMaxFastStageDepth frames, one per open
// stage.
//
// A frame's state word says whether it is open and which begin it holds:
// 0 while free, else the record's begin count shifted left once, with the
// low bit set once the scan has dropped the stage. The owner writes the
// stage and its stamp while the state is 0 and publishes them with a release
// store of the new state; its end takes the state back to 0 with one
// exchange, so that either the scan drops the stage first (and the end sees
// the bit) or the end comes first (and the scan's compare-exchange fails).
// The scan reads state, stage and stamp, then the state again: a reading
// whose two states differ is of a frame that changed under it, and is
// skipped. The counts never repeat on one record, so a reused frame never
// passes for the stage it held before.

#ifndef WATCHDOGCDR_MONITOR_FASTSTAGETHREADS_H
#define WATCHDOGCDR_MONITOR_FASTSTAGETHREADS_H

#include <FastStage.h>

#include <atomic>
#include <cstdint>

namespace cdr {

// What RegisterStage resolved; never destroyed.
struct FastStageInfo {
    std::string name;
    int32_t lv1ThresholdMs;
    int32_t timeoutMs;  // level 2
};

struct FastStageFrame {
    std::atomic<uint64_t> state{0};
    std::atomic<const FastStageInfo*> stage{nullptr};
    std::atomic<int64_t> beginNs{0};
};

inline constexpr uint64_t kFastStageDropped = 1;
inline constexpr int kBusyWords = kMaxFastStageDepth / 64;

// Cache-line aligned: the owner writes its record at every mark, and a
// neighbour's record must not share a line with it.
struct alignas(64) FastStageThread {
    FastStageFrame frames[kMaxFastStageDepth];
    // Frames in use. Written by the owner only; the scan reads it to skip
    // the free frames, and the state word decides.
    std::atomic<uint64_t> busy[kBusyWords] = {};
    std::atomic<int32_t> tid{0};       // 0 while the record is free
    std::atomic<bool> claimed{false};  // owned by a live thread
    uint64_t begins = 0;               // the owner's, carried over to the next
    FastStageThread* next = nullptr;   // set before the record is published
};

// The calling thread's record, set aside at its first call; null only when
// memory for a new one runs out.
FastStageThread* CurrentFastStageThread();
// The first record of the list; the rest follow through `next`.
FastStageThread* FirstFastStageThread();

// Opens a frame of `thread` (the caller's) for `stage`; -1 when all are in use.
int BeginFastFrame(FastStageThread& thread, const FastStageInfo& stage, int64_t nowNs);

// A frame's contents as the owner ended it.
struct EndedFastFrame {
    const FastStageInfo* stage;  // null when the frame was no longer open
    int64_t beginNs;
    bool dropped;
};
EndedFastFrame EndFastFrame(FastStageThread& thread, int frame);

// Gives each stage open in the calling thread's record a new begin at
// `nowNs`, as if it had just been begun: a scan that read the frame before
// can no longer drop it. A stage the scan has dropped stays dropped.
void RestartOwnFastFrames(int64_t nowNs);

// Whether `thread` is the calling thread's record (and still its own).
bool IsCurrentFastStageThread(const FastStageThread& thread);

// One open stage as a reader saw it.
struct OpenFastStage {
    FastStageFrame* frame;
    uint64_t state;
    const FastStageInfo* stage;
    int64_t beginNs;
    int32_t tid;
    bool Dropped() const { return (state & kFastStageDropped) != 0; }
};

// Every open fast stage of the process, dropped ones included, read while
// their threads go on marking. A stage begun or ended during the walk may
// be missed; one open throughout is always seen.
class OpenFastStages {
  public:
    bool Next(OpenFastStage* open);

  private:
    FastStageThread* mThread = FirstFastStageThread();
    int mWord = 0;
    uint64_t mBusy = mThread != nullptr ? mThread->busy[0].load(std::memory_order_relaxed) : 0;
};

// Marks a stage that OpenFastStages gave dropped; false when its owner has
// ended it since.
bool MarkFastStageDropped(const OpenFastStage& open);

// Stages begun beyond kMaxFastStageDepth, over the process's life.
uint64_t UnwatchedFastStages();

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_FASTSTAGETHREADS_H
