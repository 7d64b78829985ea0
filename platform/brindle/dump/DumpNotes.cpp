#include "DumpNotes.h"

#include <cstddef>

namespace {

// Initial-exec: a load relative to the thread pointer, with no call to the
// dynamic linker that a first access from a signal handler could make.
__attribute__((tls_model("initial-exec"))) thread_local const brindle_thread_notes* t_dumpNotes =
    nullptr;

// Volatile loads, so that the compiler makes no memcpy of the loop.
void CopyText(char* to, const volatile char* from) {
    size_t i = 0;
    for (; i + 1 < BRINDLE_THREAD_NOTE_BYTES; ++i) {
        to[i] = from[i];
        if (to[i] == '\0')
            return;
    }
    to[i] = '\0';
}

}  // namespace

extern "C" void brindle_set_thread_notes(const brindle_thread_notes* notes) {
    t_dumpNotes = notes;
}

namespace brindle {

void CopyOwnNotes(brindle_thread_notes& to) {
    to.count = 0;
    const brindle_thread_notes* from = t_dumpNotes;
    if (from == nullptr)
        return;
    uint32_t count = *static_cast<const volatile uint32_t*>(&from->count);
    if (count > BRINDLE_MAX_THREAD_NOTES)
        count = BRINDLE_MAX_THREAD_NOTES;
    for (uint32_t i = 0; i < count; ++i) {
        CopyText(to.keys[i], from->keys[i]);
        CopyText(to.values[i], from->values[i]);
    }
    to.count = count;
}

NoteList NoteListOf(const brindle_thread_notes& notes) {
    NoteList list;
    for (uint32_t i = 0; i < notes.count && i < BRINDLE_MAX_THREAD_NOTES; ++i)
        list.emplace_back(notes.keys[i], notes.values[i]);
    return list;
}

}  // namespace brindle
