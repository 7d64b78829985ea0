#include "gsttracer/HookStages.h"

#include <new>

namespace gsttracer {
namespace {

struct HookEntry {
    const void* source;
    alignas(cdr::FastStage) unsigned char stage[sizeof(cdr::FastStage)];
};

// Trivial types only: a thread's exit destroys nothing here, and a stage
// still open then is forgotten, as FastStage.h says of any.
thread_local HookEntry t_entries[kMaxHookDepth];
thread_local int t_depth = 0;
// Pairs begun beyond kMaxHookDepth and not yet ended.
thread_local int t_unwatched = 0;

cdr::FastStage* StageOf(HookEntry& entry) {
    return std::launder(reinterpret_cast<cdr::FastStage*>(entry.stage));
}

void PopEntry(int64_t nowNs) {
    --t_depth;
    cdr::FastStage* stage = StageOf(t_entries[t_depth]);
    stage->EndAt(nowNs);
    stage->~FastStage();
}

}  // namespace

void BeginHookStage(const void* source, cdr::StageKey key, int64_t nowNs) {
    // The same pad or element cannot be inside its own pair: one on top is
    // a pair whose post hook never came.
    if (t_unwatched == 0 && t_depth > 0 && t_entries[t_depth - 1].source == source)
        PopEntry(nowNs);
    if (t_unwatched > 0 || t_depth == kMaxHookDepth) {
        ++t_unwatched;
        return;
    }
    HookEntry& entry = t_entries[t_depth];
    entry.source = source;
    new (entry.stage) cdr::FastStage(key, nowNs);
    ++t_depth;
}

void EndHookStage(const void* source, int64_t nowNs) {
    // Pairs nest, so the newest unwatched one is ending.
    if (t_unwatched > 0) {
        --t_unwatched;
        return;
    }
    int own = t_depth - 1;
    while (own >= 0 && t_entries[own].source != source)
        --own;
    if (own < 0)
        return;
    while (t_depth > own)
        PopEntry(nowNs);
}

int HookDepthForTesting() {
    return t_depth;
}

}  // namespace gsttracer
