// The notes of each thread (ScopedStageNote, include/StageListener.h), kept
// where other threads can read them: one record per thread that ever set a
// note, on a list that only grows; a thread's record goes back to the list
// when it exits and the next thread's first note takes it again.
//
// The record also holds how many IgnoreHangsInScope the thread is inside,
// which the scan reads.
//
// Only the owner writes its record, bracketing each change with a sequence
// word (odd while it writes); a reader on another thread copies the record
// and keeps the copy only when the word was even and did not move. Every
// byte is written and read atomically (relaxed), so a copy that races a
// write is thrown away, not undefined. A note is pushed by writing its text
// and then raising the count, and popped by lowering the count first, which
// is what the watchdog service's dump signal handler needs to copy the
// notes of the thread it interrupted (brindle_set_thread_notes(), which the
// record's first claim by a thread calls).

#ifndef WATCHDOGCDR_MONITOR_STAGENOTES_H
#define WATCHDOGCDR_MONITOR_STAGENOTES_H

#include <StageListener.h>
#include <brindle.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cdr {

// A copy of one thread's notes, outermost first; plain data, so that copying
// one into the event queue allocates nothing.
// A vendor's service whose <brindle.h> has no notes gets none in its dumps;
// the events and the breach line still carry them.
#if defined(BRINDLE_MAX_THREAD_NOTES)
#define WDC_DUMP_SHOWS_NOTES 1
using NoteSnapshot = brindle_thread_notes;
static_assert(ScopedStageNote::kMaxNotes == BRINDLE_MAX_THREAD_NOTES &&
                  ScopedStageNote::kMaxNoteBytes == BRINDLE_THREAD_NOTE_BYTES,
              "the dump shows every note a thread may hold");
#else
struct NoteSnapshot {
    uint32_t count;
    char keys[ScopedStageNote::kMaxNotes][ScopedStageNote::kMaxNoteBytes];
    char values[ScopedStageNote::kMaxNotes][ScopedStageNote::kMaxNoteBytes];
};
#endif

// The notes of thread `tid` now; empty when it has none, when `tid` is 0, or
// when its owner kept changing them during every try.
void SnapshotNotesOf(int32_t tid, NoteSnapshot* snapshot);

// The notes as the breach line's field, written as the dump's thread lines
// write theirs (brindle::NotesText).
std::string FormatNotes(const NoteSnapshot& snapshot);

// Set by the first IgnoreHangsInScope of the process, never cleared: until
// then the marks and the scan do not ask the two below.
extern std::atomic<bool> g_hangsIgnoredEver;

// Whether the calling thread, or thread `tid`, is inside an IgnoreHangsInScope.
bool OwnHangsIgnored();
bool HangsIgnoredOn(int32_t tid);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGENOTES_H
