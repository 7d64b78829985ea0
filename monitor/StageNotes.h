// The notes of each thread (ScopedStageNote, include/StageListener.h), kept
// where other threads can read them: one record per thread that ever set a
// note, on a list that only grows; a thread's record goes back to the list
// when it exits and the next thread's first note takes it again.
//
// Only the owner writes its record, bracketing each change with a sequence
// word (odd while it writes); a reader on another thread copies the record
// and keeps the copy only when the word was even and did not move. Every
// byte is a relaxed atomic, so a copy that races a write is thrown away, not
// undefined. A note is pushed by writing its text and then raising the count,
// and popped by lowering the count first.

#ifndef WATCHDOGCDR_MONITOR_STAGENOTES_H
#define WATCHDOGCDR_MONITOR_STAGENOTES_H

#include <StageListener.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cdr {

// A copy of one thread's notes, outermost first; plain data, so that copying
// one into the event queue allocates nothing.
struct NoteSnapshot {
    uint32_t count = 0;
    char keys[ScopedStageNote::kMaxNotes][ScopedStageNote::kMaxNoteBytes];
    char values[ScopedStageNote::kMaxNotes][ScopedStageNote::kMaxNoteBytes];
};

// The notes of thread `tid` now; empty when it has none, when `tid` is 0, or
// when its owner kept changing them during every try.
void SnapshotNotesOf(int32_t tid, NoteSnapshot* snapshot);

// The notes as the breach line's field: "k:v,k:v", each key and value escaped
// as the dump's names are (%XX for '%', control characters and spaces), and
// ',' and ':' too.
std::string FormatNotes(const NoteSnapshot& snapshot);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGENOTES_H
