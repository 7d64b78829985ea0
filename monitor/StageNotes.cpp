#include "monitor/StageNotes.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace cdr {
namespace {

constexpr size_t kMaxNotes = ScopedStageNote::kMaxNotes;
constexpr size_t kMaxNoteBytes = ScopedStageNote::kMaxNoteBytes;
// A reader gives up after this many copies spoilt by a write.
constexpr int kSnapshotTries = 4;

struct NoteText {
    std::atomic<char> bytes[kMaxNoteBytes];
};

struct ThreadNotes {
    std::atomic<int32_t> tid{0};  // 0 while no thread owns the record
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> count{0};
    NoteText keys[kMaxNotes];
    NoteText values[kMaxNotes];
    ThreadNotes* next = nullptr;
};

std::atomic<ThreadNotes*> g_noteRecords{nullptr};
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_exitKey;
// Plain pointer: nothing to destroy at exit, the key's destructor gives the
// record back.
thread_local ThreadNotes* t_notes = nullptr;

void ReleaseAtThreadExit(void* record) {
    t_notes = nullptr;
    auto* notes = static_cast<ThreadNotes*>(record);
    notes->count.store(0, std::memory_order_relaxed);
    notes->tid.store(0, std::memory_order_release);
}

void CreateExitKey() {
    pthread_key_create(&g_exitKey, ReleaseAtThreadExit);
}

// fork()'s child has one thread, with a new id: its record follows it, the
// others belong to threads the child does not have.
void ReleaseOtherThreadsInChild() {
    for (ThreadNotes* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        if (notes == t_notes)
            notes->tid.store(static_cast<int32_t>(gettid()), std::memory_order_relaxed);
        else if (notes->tid.load(std::memory_order_relaxed) != 0)
            ReleaseAtThreadExit(notes);
    }
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ReleaseOtherThreadsInChild);

ThreadNotes* ClaimRecord() {
    const auto tid = static_cast<int32_t>(gettid());
    for (ThreadNotes* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        int32_t free = 0;
        if (notes->tid.load(std::memory_order_relaxed) == 0 &&
            notes->tid.compare_exchange_strong(free, tid, std::memory_order_acquire))
            return notes;
    }
    auto* notes = new (std::nothrow) ThreadNotes;
    if (notes == nullptr)
        return nullptr;
    notes->tid.store(tid, std::memory_order_relaxed);
    notes->next = g_noteRecords.load(std::memory_order_relaxed);
    while (!g_noteRecords.compare_exchange_weak(notes->next, notes, std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
    return notes;
}

ThreadNotes* OwnRecord() {
    if (t_notes != nullptr)
        return t_notes;
    pthread_once(&g_exitKeyOnce, CreateExitKey);
    t_notes = ClaimRecord();
    if (t_notes != nullptr)
        pthread_setspecific(g_exitKey, t_notes);
    return t_notes;
}

void StoreText(NoteText& to, const char* text) {
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < kMaxNoteBytes; ++i)
        to.bytes[i].store(text[i], std::memory_order_relaxed);
    to.bytes[i].store('\0', std::memory_order_relaxed);
}

void LoadText(const NoteText& from, char* to) {
    for (size_t i = 0; i < kMaxNoteBytes; ++i) {
        to[i] = from.bytes[i].load(std::memory_order_relaxed);
        if (to[i] == '\0')
            return;
    }
    to[kMaxNoteBytes - 1] = '\0';
}

// The owner's change of its record, between an odd and an even sequence word.
template <typename Change>
void Write(ThreadNotes& notes, Change change) {
    const uint32_t sequence = notes.sequence.load(std::memory_order_relaxed);
    notes.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    change();
    notes.sequence.store(sequence + 2, std::memory_order_release);
}

ThreadNotes* RecordOf(int32_t tid) {
    for (ThreadNotes* notes = g_noteRecords.load(std::memory_order_acquire); notes != nullptr;
         notes = notes->next) {
        if (notes->tid.load(std::memory_order_acquire) == tid)
            return notes;
    }
    return nullptr;
}

void AppendEscaped(std::string& out, const char* text) {
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        if (byte <= 0x20 || byte == 0x7f || *text == '%' || *text == ',' || *text == ':') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += *text;
        }
    }
}

}  // namespace

ScopedStageNote::ScopedStageNote(const char* key, const char* value) : mHeld(false) {
    ThreadNotes* notes = OwnRecord();
    if (notes == nullptr)
        return;
    const uint32_t count = notes->count.load(std::memory_order_relaxed);
    if (count >= kMaxNotes)
        return;
    Write(*notes, [&] {
        StoreText(notes->keys[count], key);
        StoreText(notes->values[count], value);
        notes->count.store(count + 1, std::memory_order_relaxed);
    });
    mHeld = true;
}

ScopedStageNote::~ScopedStageNote() {
    ThreadNotes* notes = t_notes;
    if (!mHeld || notes == nullptr)
        return;
    Write(*notes, [&] {
        const uint32_t count = notes->count.load(std::memory_order_relaxed);
        if (count > 0)
            notes->count.store(count - 1, std::memory_order_relaxed);
    });
}

void SnapshotNotesOf(int32_t tid, NoteSnapshot* snapshot) {
    snapshot->count = 0;
    ThreadNotes* notes = tid == 0 ? nullptr : RecordOf(tid);
    if (notes == nullptr)
        return;
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        const uint32_t before = notes->sequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        uint32_t count = notes->count.load(std::memory_order_relaxed);
        if (count > kMaxNotes)
            count = kMaxNotes;
        for (uint32_t i = 0; i < count; ++i) {
            LoadText(notes->keys[i], snapshot->keys[i]);
            LoadText(notes->values[i], snapshot->values[i]);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (notes->sequence.load(std::memory_order_relaxed) == before &&
            notes->tid.load(std::memory_order_relaxed) == tid) {
            snapshot->count = count;
            return;
        }
    }
}

std::string FormatNotes(const NoteSnapshot& snapshot) {
    std::string text;
    for (uint32_t i = 0; i < snapshot.count; ++i) {
        if (i != 0)
            text += ',';
        AppendEscaped(text, snapshot.keys[i]);
        text += ':';
        AppendEscaped(text, snapshot.values[i]);
    }
    return text;
}

}  // namespace cdr
