/*
 * Gives each thread a record on a lock-free list, which the thread's own scoped objects change and
 * other threads search by thread id. The constructors reach the record through OwnRecord, which
 * claims one on first use and arms a pthread key to release it at thread exit; the destructors go
 * through t_notes and so never claim. Note changes pass through Write, whose sequence word
 * SnapshotNotesOf checks, while the ignore depth is a separate atomic. Records are reused but not
 * freed, so the list can be walked without a lock.
 */
#include "monitor/StageNotes.h"

#include <brindle.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "DumpLines.h"
#include "monitor/IgnoredHangs.h"

#if defined(WDC_DUMP_SHOWS_NOTES)
extern "C" void brindle_set_thread_notes(const struct brindle_thread_notes* notes)
    __attribute__((weak));
#endif

namespace cdr {

std::atomic<bool> g_hangsIgnoredEver{false};

namespace {

constexpr size_t kMaxNotes = ScopedStageNote::kMaxNotes;
constexpr size_t kMaxNoteBytes = ScopedStageNote::kMaxNoteBytes;
// A reader gives up after this many copies spoilt by a write.
constexpr int kSnapshotTries = 4;

struct NoteRecord {
    std::atomic<int32_t> tid{0};  // 0 while no thread owns the record
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> ignoreDepth{0};  // IgnoreHangsInScope objects alive on the thread
    // Every byte through the __atomic built-ins: the service reads it as the
    // plain struct of brindle.h.
    NoteSnapshot notes{};
    // Set before the record is published and not changed afterwards, which is why walkers may read
    // it without an atomic.
    NoteRecord* next = nullptr;
};

std::atomic<NoteRecord*> g_noteRecords{nullptr};
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_exitKey;
// Plain pointer: nothing to destroy at exit, the key's destructor gives the
// record back.
thread_local NoteRecord* t_notes = nullptr;

// The tid goes last: its release store pairs with the acquire exchange in ClaimRecord, so the next
// owner starts with both counts at zero. Freed earlier, the record could have a new owner's first
// note wiped.
void Release(NoteRecord& record) {
    __atomic_store_n(&record.notes.count, 0u, __ATOMIC_RELAXED);
    record.ignoreDepth.store(0, std::memory_order_relaxed);
    record.tid.store(0, std::memory_order_release);
}

void ReleaseAtThreadExit(void* record) {
    // Cleared first, so that code running later in this thread's exit cannot reach a record
    // another thread may own by then.
    t_notes = nullptr;
#if defined(WDC_DUMP_SHOWS_NOTES)
    if (brindle_set_thread_notes != nullptr)
        brindle_set_thread_notes(nullptr);
#endif
    Release(*static_cast<NoteRecord*>(record));
}

void CreateExitKey() {
    pthread_key_create(&g_exitKey, ReleaseAtThreadExit);
}

// fork()'s child has one thread, with a new id: its record follows it, the
// others belong to threads the child does not have.
void ReleaseOtherThreadsInChild() {
    for (NoteRecord* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        if (notes == t_notes)
            notes->tid.store(static_cast<int32_t>(gettid()), std::memory_order_relaxed);
        else if (notes->tid.load(std::memory_order_relaxed) != 0)
            Release(*notes);
    }
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ReleaseOtherThreadsInChild);

NoteRecord* ClaimRecord() {
    const auto tid = static_cast<int32_t>(gettid());
    for (NoteRecord* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        // Reset on each round, because a failed exchange writes the winner's tid into it.
        int32_t free = 0;
        if (notes->tid.load(std::memory_order_relaxed) == 0 &&
            notes->tid.compare_exchange_strong(free, tid, std::memory_order_acquire))
            return notes;
    }
    auto* notes = new (std::nothrow) NoteRecord;
    if (notes == nullptr)
        return nullptr;
    // Owned before it is on the list, so no other thread can claim it.
    notes->tid.store(tid, std::memory_order_relaxed);
    notes->next = g_noteRecords.load(std::memory_order_relaxed);
    // A failed exchange reloads notes->next with the current head, so the loop needs no body.
    while (!g_noteRecords.compare_exchange_weak(notes->next, notes, std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
    return notes;
}

NoteRecord* OwnRecord() {
    if (t_notes != nullptr)
        return t_notes;
    // The key must exist before pthread_setspecific. Its destructor runs only for threads with a
    // non-null value, that is, those which claimed a record.
    pthread_once(&g_exitKeyOnce, CreateExitKey);
    t_notes = ClaimRecord();
    if (t_notes == nullptr)
        return nullptr;
    pthread_setspecific(g_exitKey, t_notes);
#if defined(WDC_DUMP_SHOWS_NOTES)
    if (brindle_set_thread_notes != nullptr)
        brindle_set_thread_notes(&t_notes->notes);
#endif
    return t_notes;
}

void StoreText(char* to, const char* text) {
    size_t i = 0;
    // Null is stored as an empty text, and one byte is kept for the terminator: with a limit of 4,
    // "abcdef" would become "abc".
    for (; text != nullptr && text[i] != '\0' && i + 1 < kMaxNoteBytes; ++i)
        __atomic_store_n(&to[i], text[i], __ATOMIC_RELAXED);
    __atomic_store_n(&to[i], '\0', __ATOMIC_RELAXED);
}

void LoadText(const char* from, char* to) {
    for (size_t i = 0; i < kMaxNoteBytes; ++i) {
        to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
        if (to[i] == '\0')
            return;
    }
    // A copy that races a write may hold no zero at all; this ends it until the sequence check
    // discards it.
    to[kMaxNoteBytes - 1] = '\0';
}

uint32_t CountOf(const NoteRecord& record) {
    return __atomic_load_n(&record.notes.count, __ATOMIC_RELAXED);
}

void SetCount(NoteRecord& record, uint32_t count) {
    __atomic_store_n(&record.notes.count, count, __ATOMIC_RELAXED);
}

// The owner's change of its record, between an odd and an even sequence word.
template <typename Change>
void Write(NoteRecord& notes, Change change) {
    const uint32_t sequence = notes.sequence.load(std::memory_order_relaxed);
    notes.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the odd word ahead of the change's relaxed stores. With the word going 6, 7, 8, a
    // reader that started at 6 and met a new byte finds 7 or 8 and drops its copy.
    std::atomic_thread_fence(std::memory_order_release);
    change();
    notes.sequence.store(sequence + 2, std::memory_order_release);
}

// Callers rule out tid 0 first, since it would match a free record.
NoteRecord* RecordOf(int32_t tid) {
    for (NoteRecord* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        if (notes->tid.load(std::memory_order_acquire) == tid)
            return notes;
    }
    return nullptr;
}

}  // namespace

ScopedStageNote::ScopedStageNote(const char* key, const char* value) : mHeld(false) {
    NoteRecord* notes = OwnRecord();
    if (notes == nullptr)
        return;
    const uint32_t count = CountOf(*notes);
    // When full, the note is dropped and mHeld stays false, so the destructor does not pop an
    // outer note in its place.
    if (count >= kMaxNotes)
        return;
    Write(*notes, [&] {
        StoreText(notes->notes.keys[count], key);
        StoreText(notes->notes.values[count], value);
        // The handler of this thread's own dump signal copies counted notes
        // only: the count goes up once the note is whole.
        std::atomic_signal_fence(std::memory_order_release);
        SetCount(*notes, count + 1);
    });
    mHeld = true;
}

ScopedStageNote::~ScopedStageNote() {
    NoteRecord* notes = t_notes;
    if (!mHeld || notes == nullptr)
        return;
    Write(*notes, [&] {
        const uint32_t count = CountOf(*notes);
        // Keeps the unsigned count from wrapping below zero.
        if (count > 0)
            SetCount(*notes, count - 1);
    });
}

void SnapshotNotesOf(int32_t tid, NoteSnapshot* snapshot) {
    // Every way out except a verified copy leaves the snapshot empty.
    snapshot->count = 0;
    NoteRecord* notes = tid == 0 ? nullptr : RecordOf(tid);
    if (notes == nullptr)
        return;
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        const uint32_t before = notes->sequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        uint32_t count = CountOf(*notes);
        if (count > kMaxNotes)
            count = kMaxNotes;
        for (uint32_t i = 0; i < count; ++i) {
            LoadText(notes->notes.keys[i], snapshot->keys[i]);
            LoadText(notes->notes.values[i], snapshot->values[i]);
        }
        // Keeps the text loads ahead of the second look at the sequence word.
        std::atomic_thread_fence(std::memory_order_acquire);
        // The tid is checked too because Release clears the count without moving the sequence, and
        // the record may have passed to another thread.
        if (notes->sequence.load(std::memory_order_relaxed) == before &&
            notes->tid.load(std::memory_order_relaxed) == tid) {
            snapshot->count = count;
            return;
        }
    }
}

bool OwnHangsIgnored() {
    return t_notes != nullptr && t_notes->ignoreDepth.load(std::memory_order_relaxed) != 0;
}

bool HangsIgnoredOn(int32_t tid) {
    const NoteRecord* record = tid == 0 ? nullptr : RecordOf(tid);
    // Acquire pairs with the release decrement in ~IgnoreHangsInScope: a reader that sees its zero
    // also sees what RestartOwnOpenStages wrote before it.
    return record != nullptr && record->ignoreDepth.load(std::memory_order_acquire) != 0;
}

IgnoreHangsInScope::IgnoreHangsInScope() : mCounted(false) {
    NoteRecord* record = OwnRecord();
    if (record == nullptr)
        return;
    g_hangsIgnoredEver.store(true, std::memory_order_relaxed);
    // A count, not a flag, so that scopes nest: leaving the inner of two takes it from 2 to 1 and
    // hangs stay ignored.
    record->ignoreDepth.fetch_add(1, std::memory_order_relaxed);
    mCounted = true;
}

IgnoreHangsInScope::~IgnoreHangsInScope() {
    NoteRecord* record = t_notes;
    if (!mCounted || record == nullptr)
        return;
    // The clocks start again before the thread's stages are watched again,
    // so that no scan in between judges them by their old begin.
    if (record->ignoreDepth.load(std::memory_order_relaxed) == 1)
        RestartOwnOpenStages(record->tid.load(std::memory_order_relaxed));
    record->ignoreDepth.fetch_sub(1, std::memory_order_release);
}

std::string FormatNotes(const NoteSnapshot& snapshot) {
    brindle::NoteList notes;
    for (uint32_t i = 0; i < snapshot.count; ++i)
        notes.emplace_back(snapshot.keys[i], snapshot.values[i]);
    return brindle::NotesText(notes);
}

}  // namespace cdr
