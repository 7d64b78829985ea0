// The stages a streaming thread has open between a tracer's pre hook and
// its post hook, which GStreamer calls as two separate functions.
//
// A cdr::FastStage ends when it is destroyed, on the thread that made it.
// Each thread keeps a stack of them in thread-local storage: a pre hook
// constructs one in place on top, the matching post hook destroys it.
// GStreamer calls each pair on one thread from one function (a push, a
// pull, a change of state), so pairs nest: an element that pushes from its
// chain function opens its own push above the one that reached it, and a
// change of state may push before it returns. Each entry keeps what opened
// it (the pad or element), and a post hook ends every entry above its own:
// a post that never came cannot leave a stage open under an outer one.
// Nothing here locks or allocates.

#ifndef WATCHDOGCDR_GSTTRACER_HOOKSTAGES_H
#define WATCHDOGCDR_GSTTRACER_HOOKSTAGES_H

#include <FastStage.h>

#include <cstdint>

namespace gsttracer {

// Pairs one thread may have open at once; more are not watched.
inline constexpr int kMaxHookDepth = 64;

// Opens a stage of `key` (which may name none) for the pair that `source`
// begins, at `nowNs` on the monotonic clock.
void BeginHookStage(const void* source, cdr::StageKey key, int64_t nowNs);

// Ends the stage `source` opened on this thread, with those above it, at
// `nowNs`; does nothing when it has none open here.
void EndHookStage(const void* source, int64_t nowNs);

// This thread's open pairs, for tests.
int HookDepthForTesting();

}  // namespace gsttracer

#endif  // WATCHDOGCDR_GSTTRACER_HOOKSTAGES_H
