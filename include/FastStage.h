// cdr::FastStage: a stage marked without a lock, for code that marks many.
//
//   static const cdr::StageKey kTile = cdr::RegisterStage("TileFilter", 500);
//   void FilterTile(Tile& tile) {
//       cdr::FastStage stage(kTile);
//       ...  // the stage ends when the scope is left
//   }
//
// A fast stage is watched as a SetWatchDogPoint begin/end pair with appendTid
// is: it is reported as "<name>-<tid>", its cost at its end is compared with
// its level-1 and level-2 thresholds on the calling thread, and the monitor's
// worker drops one left open past its time-out (backtrace request, samples
// of its thread, the "still open" and "ended after" lines). It differs in
// what it costs: a begin and an end that breach nothing take no lock, make
// no allocation and no system call, and threads marking at once do not wait
// on one another. Only a breach takes the monitor's lock.
//
// Threads and memory:
//   - RegisterStage() may be called from any thread. It takes a lock of its
//     own and may allocate; call it once per name, not per stage.
//   - A thread's first fast stage sets a record aside for it (about 3 KB);
//     the record goes back to a pool when the thread exits and serves the
//     next thread. A stage still open when its thread exits is forgotten,
//     unreported. The worker reads the records while their threads mark.
//   - A FastStage must be destroyed on the thread that made it, in any
//     order relative to the thread's other fast stages. Destroyed elsewhere
//     it ends nothing, and the worker reports the stage at its time-out.
//   - Up to kMaxFastStageDepth fast stages may be open at once on a thread.
//     A stage begun beyond that is counted and not watched.
//   - Fast stages go to the process-wide monitor (WatchDogCdr::GetInstance).
//     Once a fast stage is registered, the worker scans every period even
//     while no stage is open: a fast begin mark never wakes it.
//
// IgnoreHangsInScope (StageListener.h) covers fast stages as it covers the
// others. A fast stage never appears in the monitor's maps of stages. With the
// system trace on (README, "Fast stages and the system trace") it is a slice
// named after the registered name on the thread that began it.

#ifndef WATCHDOGCDR_FASTSTAGE_H
#define WATCHDOGCDR_FASTSTAGE_H

#include <WatchDogCdrExport.h>

#include <cstdint>
#include <string>

namespace cdr {

struct FastStageInfo;
struct FastStageThread;

// Fast stages a thread may have open at once and still be watched.
inline constexpr int kMaxFastStageDepth = 128;

// A registered stage: a name and its thresholds. Cheap to copy; valid for
// the life of the process. A default-constructed key names no stage, and a
// FastStage of it marks nothing.
class StageKey {
  public:
    StageKey() = default;
    bool IsValid() const { return mInfo != nullptr; }
    bool operator==(const StageKey& other) const { return mInfo == other.mInfo; }
    bool operator!=(const StageKey& other) const { return mInfo != other.mInfo; }

  private:
    friend class FastStage;
    friend StageKey RegisterStage(const std::string& name, int timeoutMs);
    friend StageKey RegisterStage(const std::string& name, int timeoutMs, int lv1ThresholdMs);
    explicit StageKey(const FastStageInfo* info) : mInfo(info) {}

    const FastStageInfo* mInfo = nullptr;
};

// The key of stage `name` with a level-2 threshold (time-out) of `timeoutMs`.
// Its level-1 threshold is that of its base name in the built-in table, as
// for a begin mark. A name registered again gets the same key, and keeps the
// time-out of its first registration (a different one is logged and not
// taken). An empty name gets an invalid key, with an error line.
WATCHDOGCDR_EXPORT StageKey RegisterStage(const std::string& name, int timeoutMs);

// The same, with a level-1 threshold of `lv1ThresholdMs` instead of the
// built-in table's, for a caller that sets its own (a tool that watches
// names the table cannot know). A name registered again keeps both
// thresholds of its first registration, whichever overload made it.
WATCHDOGCDR_EXPORT StageKey RegisterStage(const std::string& name, int timeoutMs,
                                          int lv1ThresholdMs);

class WATCHDOGCDR_EXPORT FastStage {
  public:
    explicit FastStage(StageKey key);
    // For a caller that has just read the monotonic clock (in ns, as
    // systemTime(SYSTEM_TIME_MONOTONIC) gives it) for a purpose of its own:
    // the stage begins at `beginNs`, and EndAt() ends it at a stamp of the
    // caller's, so that neither end reads the clock again.
    FastStage(StageKey key, int64_t beginNs);
    ~FastStage();

    // Ends the stage at `endNs` (same clock), as the destructor would have
    // ended it then; the destructor then ends nothing. Only the first end
    // of a stage counts.
    void EndAt(int64_t endNs);
    FastStage(const FastStage&) = delete;
    FastStage& operator=(const FastStage&) = delete;
    FastStage(FastStage&&) = delete;
    FastStage& operator=(FastStage&&) = delete;

  private:
    void Begin(StageKey key, int64_t beginNs);

    FastStageThread* mThread = nullptr;  // null when not watched or ended
    int mFrame = -1;                     // its slot in mThread
    bool mTraced = false;                // a system-trace slice was begun
};

}  // namespace cdr

#endif  // WATCHDOGCDR_FASTSTAGE_H
