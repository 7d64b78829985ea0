// The notes each thread shows in its "dump thread" line
// (brindle_set_thread_notes() in brindle.h): one pointer per thread, in
// initial-exec thread storage, which a signal handler reads with one load.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_DUMPNOTES_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_DUMPNOTES_H

#include <brindle.h>

#include "DumpLines.h"

namespace brindle {

// Copies the calling thread's notes into `to` (count 0 when it has none).
// Async-signal-safe: plain loads, no call, no lock.
void CopyOwnNotes(brindle_thread_notes& to);

// The notes of a copy, for the thread's line.
NoteList NoteListOf(const brindle_thread_notes& notes);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_DUMPNOTES_H
