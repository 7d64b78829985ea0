#include "StackCapture.h"
#include "DumpNotes.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Futex.h"
#include "OwnMaps.h"

namespace brindle {

// The mappings a capture's handlers bound their copies by, in address order.
struct MappingTable {
    std::vector<AddressRange> ranges;
};

namespace {

using namespace std::chrono_literals;

// A slot's state word: the request's generation above the phase, so that a
// handler acting on a stale word fails its compare-and-swap.
enum Phase : uint32_t {
    kFree = 0,
    kRequested,  // signalled, no answer yet
    kClaimed,    // the handler is copying
    kAnswered,   // the snapshot is in the slot
    kWithdrawn,  // the service gave up before the thread answered
    kLeft,       // answered, and the handler is returning
};
constexpr uint32_t kPhaseBits = 3;
constexpr uint32_t kPhaseMask = (1u << kPhaseBits) - 1;

constexpr uint32_t Word(uint32_t generation, Phase phase) {
    return (generation << kPhaseBits) | phase;
}
constexpr Phase PhaseOf(uint32_t word) {
    return static_cast<Phase>(word & kPhaseMask);
}
constexpr uint32_t GenerationOf(uint32_t word) {
    return word >> kPhaseBits;
}
constexpr bool HasAnswered(uint32_t word) {
    return PhaseOf(word) == kAnswered || PhaseOf(word) == kLeft;
}

// Raised by the faults of the code they interrupt or by a sandbox's trap;
// the handler never blocks them.
constexpr int kSynchronousSignals[] = {SIGSYS, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// How long a handler that claimed its request may take to finish its copy
// once the deadline has passed; one that takes longer keeps its slot.
constexpr Clock::duration kClaimGrace = 50ms;
// An answer wakes the service, perhaps on the answering thread's own CPU,
// where the service would then keep that thread inside the handler (which
// blocks every signal) for as long as it works. Before returning, Take()
// sleeps in these steps, up to the bound, until the answerers are out.
constexpr Clock::duration kLeavingBound = 5ms;
constexpr int64_t kLeavingStepNs = 20000;
// How often a wait for answers looks for threads that have exited meanwhile
// and for a handler of someone else.
constexpr int64_t kCheckStepNs = 5000000;
// What the second request of a thread whose stack was not in the table gets
// at least, once the batch's deadline has passed.
constexpr Clock::duration kRetryPatience = 20ms;

#if defined(__x86_64__)
constexpr uintptr_t kRedZone = 128;  // leaf functions keep data below the stack pointer
uintptr_t StackPointerOf(const ucontext_t& context) {
    return static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
}
void SetStackAndProgramCounter(ucontext_t& context, uintptr_t sp, uintptr_t pc) {
    context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
}
#elif defined(__i386__)
constexpr uintptr_t kRedZone = 0;
uintptr_t StackPointerOf(const ucontext_t& context) {
    // The register type is signed here.
    return static_cast<uintptr_t>(static_cast<uint32_t>(context.uc_mcontext.gregs[REG_ESP]));
}
void SetStackAndProgramCounter(ucontext_t& context, uintptr_t sp, uintptr_t pc) {
    context.uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(sp);
    context.uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(pc);
}
#elif defined(__aarch64__)
constexpr uintptr_t kRedZone = 0;
uintptr_t StackPointerOf(const ucontext_t& context) {
    return static_cast<uintptr_t>(context.uc_mcontext.sp);
}
void SetStackAndProgramCounter(ucontext_t& context, uintptr_t sp, uintptr_t pc) {
    context.uc_mcontext.sp = sp;
    context.uc_mcontext.pc = pc;
}
#elif defined(__arm__)
constexpr uintptr_t kRedZone = 0;
uintptr_t StackPointerOf(const ucontext_t& context) {
    return static_cast<uintptr_t>(context.uc_mcontext.arm_sp);
}
void SetStackAndProgramCounter(ucontext_t& context, uintptr_t sp, uintptr_t pc) {
    context.uc_mcontext.arm_sp = sp;
    context.uc_mcontext.arm_pc = pc;
}
#else
#error "the stack pointer of this architecture is not known"
#endif

struct Slot {
    std::atomic<uint32_t> state{Word(0, kFree)};
    std::atomic<pid_t> tid{0};
    // Set by the service before the request, read by the handler.
    uint8_t* window = nullptr;
    // Set by the handler before it answers, read by the service.
    ucontext_t context;
    uintptr_t stackStart = 0;
    size_t stackSize = 0;
    uintptr_t mappingStart = 0;
    uintptr_t mappingEnd = 0;
    int64_t holdNs = 0;
    brindle_thread_notes notes;
};

std::array<Slot, StackCapture::kBatch> g_slots;
std::atomic<uint32_t> g_answers{0};  // bumped by every answer; the service waits on it
std::atomic<const MappingTable*> g_mappings{nullptr};
uint32_t g_lastGeneration = 0;  // only the service thread touches it
uint8_t* g_windows = nullptr;   // kBatch windows, reserved once, never unmapped

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The slot whose live request is addressed to this thread, now claimed.
Slot* ClaimRequestFor(pid_t tid, uint32_t& claimedWord) {
    for (Slot& slot : g_slots) {
        uint32_t word = slot.state.load(std::memory_order_acquire);
        if (PhaseOf(word) != kRequested || slot.tid.load(std::memory_order_relaxed) != tid)
            continue;
        claimedWord = Word(GenerationOf(word), kClaimed);
        if (slot.state.compare_exchange_strong(word, claimedWord, std::memory_order_acq_rel))
            return &slot;
    }
    return nullptr;
}

// The mapping `address` is in, by binary search; nullptr when none.
const AddressRange* MappingOf(uintptr_t address) {
    const MappingTable* table = g_mappings.load(std::memory_order_acquire);
    if (table == nullptr)
        return nullptr;
    const AddressRange* ranges = table->ranges.data();
    size_t low = 0;
    size_t high = table->ranges.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (address < ranges[middle].start) {
            high = middle;
        } else if (address >= ranges[middle].end) {
            low = middle + 1;
        } else {
            return &ranges[middle];
        }
    }
    return nullptr;
}

// Copies [start, end) of this thread's own stack into `dst`, a word at a
// time. The range lies inside one readable mapping of the table, so every
// load is of mapped memory; it is not done with a system call (a sandbox may
// refuse process_vm_readv, and a trap would then hit the handler) nor with
// memcpy, which a sanitizer intercepts and would check against the poisoned
// parts of the stack. The volatile loads keep the compiler from making a
// memcpy call of the loop.
__attribute__((no_sanitize("address", "thread"))) size_t CopyOwnStack(uint8_t* dst, uintptr_t start,
                                                                      uintptr_t end) {
    const volatile uintptr_t* from = reinterpret_cast<const volatile uintptr_t*>(start);
    uintptr_t* to = reinterpret_cast<uintptr_t*>(dst);
    const size_t words = (end - start) / sizeof(uintptr_t);
    for (size_t i = 0; i < words; ++i)
        to[i] = from[i];
    return words * sizeof(uintptr_t);
}

// The copy runs from just below the stack pointer (its red zone) up to the
// end of the mapping it is in, at most kWindow bytes. Guard pages and other
// inaccessible pages are mappings of their own without read access, so they
// are never in the table, and the copy never leaves the one mapping. A stack
// pointer in no mapping of the table (a stack mapped after it was read)
// copies nothing; the service reads the table again and asks once more.
void TakeSnapshot(Slot& slot, const ucontext_t& context) {
    slot.context = context;
    slot.mappingStart = slot.mappingEnd = 0;
    slot.stackStart = 0;
    slot.stackSize = 0;
    const uintptr_t sp = StackPointerOf(context);
    const AddressRange* mapping = MappingOf(sp);
    if (mapping == nullptr)
        return;
    constexpr uintptr_t kWordMask = sizeof(uintptr_t) - 1;
    const uintptr_t below = sp - mapping->start < kRedZone ? sp - mapping->start : kRedZone;
    const uintptr_t start = (sp - below) & ~kWordMask;
    // Measured from the start, so that a mapping at the top of a 32-bit
    // address space cannot make the bound wrap around.
    const uintptr_t end = start + std::min<uintptr_t>(StackCapture::kWindow, mapping->end - start);
    slot.mappingStart = mapping->start;
    slot.mappingEnd = mapping->end;
    slot.stackStart = start;
    slot.stackSize = CopyOwnStack(slot.window, start, end);
}

void OnDumpSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const int64_t entered = MonotonicNowNs();
    uint32_t claimed = 0;
    if (Slot* slot = ClaimRequestFor(CurrentTid(), claimed)) {
        TakeSnapshot(*slot, *static_cast<const ucontext_t*>(context));
        CopyOwnNotes(slot->notes);
        slot->holdNs = MonotonicNowNs() - entered;
        uint32_t answered = Word(GenerationOf(claimed), kAnswered);
        slot->state.store(answered, std::memory_order_release);
        g_answers.fetch_add(1, std::memory_order_acq_rel);
        FutexWakeAll(g_answers);
        // Only if the slot is still this request's: the service may have
        // reused it while this thread waited for a CPU.
        slot->state.compare_exchange_strong(answered, Word(GenerationOf(claimed), kLeft),
                                            std::memory_order_release);
    }
    errno = savedErrno;
}

bool IsOurHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnDumpSignal;
}

// The readable and writable mappings, where stacks live, in address order.
std::vector<AddressRange> ReadStackMappings() {
    std::vector<AddressRange> ranges;
    std::vector<char> buffer;
    if (const std::optional<std::string_view> text = ReadOwnMaps(buffer)) {
        ForEachMapsLine(*text, [&ranges](const MapsLine& line) {
            if (line.readable && line.writable)
                ranges.push_back(
                    {static_cast<uintptr_t>(line.start), static_cast<uintptr_t>(line.end)});
        });
    }
    return ranges;
}

uint8_t* ReserveWindows() {
    void* memory = mmap(nullptr, StackCapture::kBatch * StackCapture::kWindow,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

// Requests `tid` in a free slot; false when the thread has gone.
bool Request(Slot& slot, uint8_t* window, pid_t tid) {
    const uint32_t generation = ++g_lastGeneration & (UINT32_MAX >> kPhaseBits);
    slot.tid.store(tid, std::memory_order_relaxed);
    slot.window = window;
    slot.state.store(Word(generation, kRequested), std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), tid, DumpSignal()) == 0)
        return true;
    slot.state.store(Word(generation, kWithdrawn), std::memory_order_release);
    return false;
}

// Withdraws an unanswered request; a handler that has claimed it gets a short
// grace to finish. True when the snapshot is there after all.
bool WithdrawOrCollect(Slot& slot) {
    uint32_t word = slot.state.load(std::memory_order_acquire);
    if (PhaseOf(word) == kRequested &&
        slot.state.compare_exchange_strong(word, Word(GenerationOf(word), kWithdrawn),
                                           std::memory_order_acq_rel)) {
        return false;
    }
    const Clock::time_point giveUp = Clock::now() + kClaimGrace;
    while (PhaseOf(word) == kClaimed && Clock::now() < giveUp) {
        const uint32_t seen = g_answers.load(std::memory_order_acquire);
        word = slot.state.load(std::memory_order_acquire);
        if (PhaseOf(word) != kClaimed)
            break;
        const timespec pause = NsToTimespec(1000000);
        FutexWait(g_answers, seen, &pause);
        word = slot.state.load(std::memory_order_acquire);
    }
    return HasAnswered(word);
}

size_t CountAnswered(const std::vector<Slot*>& slots) {
    return static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [](Slot* slot) {
        return slot != nullptr && HasAnswered(slot->state.load(std::memory_order_acquire));
    }));
}

// Sleeps until every answering thread of `slots` is out of the handler, or
// kLeavingBound has passed.
void AwaitLeaving(const std::vector<Slot*>& slots) {
    const Clock::time_point giveUp = Clock::now() + kLeavingBound;
    const auto inHandler = [](Slot* slot) {
        return slot != nullptr && PhaseOf(slot->state.load(std::memory_order_acquire)) == kAnswered;
    };
    while (std::any_of(slots.begin(), slots.end(), inHandler) && Clock::now() < giveUp) {
        const timespec step = NsToTimespec(kLeavingStepNs);
        nanosleep(&step, nullptr);
    }
}

// Why the wait for a batch's answers ended.
enum class AwaitEnd { kAllAnswered, kDeadline, kHandlerLost, kOnlyExitedLeft };

bool HasExited(pid_t tid) {
    return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH;
}

bool AllUnansweredHaveExited(const std::vector<Slot*>& slots) {
    return std::all_of(slots.begin(), slots.end(), [](Slot* slot) {
        return slot == nullptr || HasAnswered(slot->state.load(std::memory_order_acquire)) ||
               HasExited(slot->tid.load(std::memory_order_relaxed));
    });
}

// Waits for the answers until `deadline`, looking every kCheckStepNs whether
// waiting longer can still bring one: not once every thread that has not
// answered has exited, nor once another handler has taken the signal (it
// took the signals that are out, and no answer comes from them).
AwaitEnd AwaitAnswers(const std::vector<Slot*>& slots, size_t sent, Clock::time_point deadline) {
    for (;;) {
        const uint32_t seen = g_answers.load(std::memory_order_acquire);
        if (CountAnswered(slots) == sent)
            return AwaitEnd::kAllAnswered;
        const int64_t left = ToMonotonicNs(deadline) - MonotonicNowNs();
        if (left <= 0)
            return AwaitEnd::kDeadline;
        if (!DumpSignalHandlerIsOurs())
            return AwaitEnd::kHandlerLost;
        if (AllUnansweredHaveExited(slots))
            return AwaitEnd::kOnlyExitedLeft;
        const timespec timeout = NsToTimespec(std::min(left, kCheckStepNs));
        FutexWait(g_answers, seen, &timeout);
    }
}

CaptureOutcome UnansweredOutcome(pid_t tid, AwaitEnd end) {
    if (HasExited(tid))
        return CaptureOutcome::kGone;
    return end == AwaitEnd::kHandlerLost ? CaptureOutcome::kSignalTaken : CaptureOutcome::kNoAnswer;
}

ThreadSnapshot SnapshotOf(const Slot& slot) {
    ThreadSnapshot snapshot;
    snapshot.tid = slot.tid.load(std::memory_order_relaxed);
    snapshot.context = &slot.context;
    snapshot.stackStart = slot.stackStart;
    snapshot.stack = slot.window;
    snapshot.stackSize = slot.stackSize;
    snapshot.mappingStart = slot.mappingStart;
    snapshot.mappingEnd = slot.mappingEnd;
    snapshot.holdNs = slot.holdNs;
    snapshot.notes = slot.notes;
    return snapshot;
}

}  // namespace

int DumpSignal() {
    return SIGRTMIN + 3;
}

bool InstallDumpSignalHandler() {
    struct sigaction current {};
    if (sigaction(DumpSignal(), nullptr, &current) != 0)
        return false;
    if (IsOurHandler(current))
        return true;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return false;
    struct sigaction action {};
    action.sa_sigaction = OnDumpSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // No other handler runs on top of the copy, which may be on a small
    // alternate stack; but the signals that a fault or a sandbox's trap
    // raises stay open: blocked, the kernel would kill the process for them
    // rather than run the host's handler.
    sigfillset(&action.sa_mask);
    for (const int synchronous : kSynchronousSignals)
        sigdelset(&action.sa_mask, synchronous);
    return sigaction(DumpSignal(), &action, nullptr) == 0;
}

bool DumpSignalHandlerIsOurs() {
    struct sigaction current {};
    return sigaction(DumpSignal(), nullptr, &current) == 0 && IsOurHandler(current);
}

size_t StackCapture::BatchSize() {
    constexpr size_t kPerCpu = 32;
    constexpr size_t kLeast = 64;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return kBatch;
    return std::clamp(kPerCpu * static_cast<size_t>(CPU_COUNT(&cpus)), kLeast, kBatch);
}

StackCapture::StackCapture() {
    if (g_windows == nullptr)
        g_windows = ReserveWindows();
}

StackCapture::~StackCapture() {
    g_mappings.store(nullptr, std::memory_order_release);
    // No request is left to claim; a handler that claimed one and has not
    // finished its copy may still be reading a table, which is then left to
    // it.
    const bool handlerInside = std::any_of(g_slots.begin(), g_slots.end(), [](const Slot& slot) {
        return PhaseOf(slot.state.load(std::memory_order_acquire)) == kClaimed;
    });
    if (handlerInside) {
        for (std::unique_ptr<MappingTable>& table : mMappings)
            static_cast<void>(table.release());
    }
    // A late handler may still copy into its window: the pages stay mapped,
    // only their contents go.
    if (g_windows != nullptr)
        madvise(g_windows, kBatch * kWindow, MADV_DONTNEED);
}

// Read when the first threads are asked rather than when the capture is
// made, so that the stacks of threads started in between are in it. A table
// replaced by a newer one is kept: a late handler may still read it.
void StackCapture::ReadMappings() {
    mMappings.push_back(std::make_unique<MappingTable>(MappingTable{ReadStackMappings()}));
    g_mappings.store(mMappings.back().get(), std::memory_order_release);
}

std::vector<Capture> StackCapture::Take(const std::vector<pid_t>& tids,
                                        Clock::time_point deadline) {
    if (mMappings.empty())
        ReadMappings();
    std::vector<Capture> captures = TakeOnce(tids, deadline);
    // A thread whose stack was in no mapping of the table is asked once more
    // with a table read now.
    std::vector<size_t> again;
    for (size_t i = 0; i < captures.size(); ++i) {
        const ThreadSnapshot& snapshot = captures[i].snapshot;
        if (captures[i].outcome == CaptureOutcome::kCaptured && snapshot.mappingEnd == 0)
            again.push_back(i);
    }
    if (again.empty())
        return captures;
    ReadMappings();
    std::vector<pid_t> retried;
    for (const size_t i : again)
        retried.push_back(tids[i]);
    const std::vector<Capture> retakes =
        TakeOnce(retried, std::max(deadline, Clock::now() + kRetryPatience));
    for (size_t j = 0; j < again.size(); ++j) {
        if (retakes[j].outcome == CaptureOutcome::kCaptured)
            captures[again[j]] = retakes[j];
    }
    return captures;
}

std::vector<Capture> StackCapture::TakeOnce(const std::vector<pid_t>& tids,
                                            Clock::time_point deadline) {
    std::vector<Capture> captures(tids.size(), Capture{CaptureOutcome::kNoAnswer, {}});
    std::vector<Slot*> slots(tids.size(), nullptr);
    size_t next = 0;
    size_t sent = 0;
    for (size_t i = 0; i < tids.size() && g_windows != nullptr; ++i) {
        // A slot whose handler never finished stays with it.
        while (next < kBatch && PhaseOf(g_slots[next].state.load()) == kClaimed)
            ++next;
        if (next == kBatch)
            break;
        if (Request(g_slots[next], g_windows + next * kWindow, tids[i])) {
            slots[i] = &g_slots[next++];
            ++sent;
        } else {
            captures[i].outcome = CaptureOutcome::kGone;
        }
    }
    const AwaitEnd end = AwaitAnswers(slots, sent, deadline);
    for (size_t i = 0; i < tids.size(); ++i) {
        if (slots[i] == nullptr)
            continue;
        if (HasAnswered(slots[i]->state.load(std::memory_order_acquire)) ||
            WithdrawOrCollect(*slots[i])) {
            captures[i] = {CaptureOutcome::kCaptured, SnapshotOf(*slots[i])};
        } else {
            captures[i].outcome = UnansweredOutcome(tids[i], end);
            slots[i] = nullptr;  // nobody to wait for below
        }
    }
    AwaitLeaving(slots);
    return captures;
}

ThreadSnapshot LiveSnapshot(pid_t tid, uintptr_t sp, uintptr_t pc, ucontext_t& registers) {
    std::memset(&registers, 0, sizeof registers);
    SetStackAndProgramCounter(registers, sp, pc);
    ThreadSnapshot snapshot;
    snapshot.tid = tid;
    snapshot.context = &registers;
    snapshot.live = true;
    return snapshot;
}

void StackCapture::ResetAfterFork() {
    for (Slot& slot : g_slots)
        slot.state.store(Word(0, kFree), std::memory_order_relaxed);
    g_mappings.store(nullptr, std::memory_order_relaxed);
}

}  // namespace brindle
