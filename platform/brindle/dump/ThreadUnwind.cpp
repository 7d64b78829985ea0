#include "ThreadUnwind.h"

#include <unistd.h>
#include <unwindstack/Elf.h>
#include <unwindstack/MapInfo.h>
#include <unwindstack/Maps.h>
#include <unwindstack/Memory.h>
#include <unwindstack/Regs.h>
#include <unwindstack/RegsGetLocal.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "ModuleTable.h"
#include "SelfMemory.h"

namespace brindle {

// The modules at one moment, with the platform unwinder's maps read at that
// moment; the maps keep the object files, and their unwind and symbol
// tables, once read.
struct ModuleState {
    struct Named {
        std::string function;  // demangled
        uint64_t offset = 0;
    };

    ModuleTable table;
    std::unique_ptr<unwindstack::Maps> maps;
    std::unordered_map<uint64_t, Named> names;  // by pc
};

namespace {

// Beyond this many pcs the names are forgotten and met again.
constexpr size_t kMaxNames = 1 << 16;

// The maps as the calling thread's /proc entry shows them: the process's
// entry shows none once its main thread has exited.
class ThreadMaps : public unwindstack::Maps {
  public:
    const std::string GetMapsFile() const override {
        return "/proc/self/task/" + std::to_string(gettid()) + "/maps";
    }
};

// Memory as it was when a thread took its snapshot: stack addresses in the
// copied window come from the copy, the rest of the stack's mapping is
// refused; a live snapshot's stack is read where it lies.
class SnapshotMemory : public unwindstack::Memory {
  public:
    explicit SnapshotMemory(SelfMemory& live) : mLive(live) {}

    void Reset(const ThreadSnapshot* snapshot) { mSnapshot = snapshot; }

    size_t Read(uint64_t addr, void* dst, size_t size) override {
        const ThreadSnapshot* snapshot = mSnapshot;
        if (snapshot == nullptr || snapshot->live)
            return mLive.Read(addr, dst, size);
        const uint64_t windowStart = snapshot->stackStart;
        const uint64_t windowEnd = windowStart + snapshot->stackSize;
        if (addr >= windowStart && addr < windowEnd) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, windowEnd - addr));
            std::memcpy(dst, snapshot->stack + (addr - windowStart), n);
            return n;
        }
        const uint64_t refusedStart = snapshot->mappingStart;
        const uint64_t refusedEnd = snapshot->mappingEnd;
        if (addr >= refusedStart && addr < refusedEnd)
            return 0;
        if (addr < refusedStart && size > refusedStart - addr)
            size = static_cast<size_t>(refusedStart - addr);
        return mLive.Read(addr, dst, size);
    }

  private:
    SelfMemory& mLive;
    const ThreadSnapshot* mSnapshot = nullptr;
};

// Frames whose strings keep their buffers from one unwind to the next: frame
// i takes the buffers of spare i while it is in use and gives them back when
// the frames are cleared.
class FrameStore {
  public:
    FrameStore() : mSpare(ThreadUnwinder::kMaxFrames) { mFrames.reserve(mSpare.size()); }

    const std::vector<Frame>& Frames() const { return mFrames; }
    size_t Size() const { return mFrames.size(); }
    Frame& Last() { return mFrames.back(); }  // there is one from the first Add()

    void Clear() {
        while (!mFrames.empty())
            DropLast();
    }
    Frame& Add() {
        mFrames.emplace_back();
        Frame& frame = mFrames.back();
        std::swap(frame, mSpare[mFrames.size() - 1]);
        frame.module.clear();
        frame.buildId.clear();
        frame.function.clear();
        frame.offset = 0;
        frame.moduleChanged = false;
        frame.readRefused = false;
        return frame;
    }
    void DropLast() {
        std::swap(mFrames.back(), mSpare[mFrames.size() - 1]);
        mFrames.pop_back();
    }

  private:
    std::vector<Frame> mFrames;
    std::vector<Frame> mSpare;
};

// What every unwinder of the process shares; never destroyed.
struct UnwindState {
    std::mutex mutex;
    const std::shared_ptr<SelfMemory> self = std::make_shared<SelfMemory>();
    SnapshotMemory snapshotMemory{*self};
    const std::unique_ptr<unwindstack::Regs> regs{unwindstack::Regs::CreateFromLocal()};
    const unwindstack::ArchEnum arch = unwindstack::Regs::CurrentArch();
    std::shared_ptr<ModuleState> current;  // the modules last noted
    ModuleTable now;                       // the modules at the latest look
    bool nowRead = false;
    std::string rawName;
    FrameStore frames;
};

UnwindState& State() {
    static UnwindState* const state = new UnwindState;
    return *state;
}

// The registers of `context`, in the platform unwinder's (DWARF) order.
void LoadRegisters(unwindstack::Regs& regs, const ucontext_t& context) {
#if defined(__x86_64__)
    static constexpr int kOrder[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                     REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                     REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    auto* raw = static_cast<uint64_t*>(regs.RawData());
    for (size_t i = 0; i < std::size(kOrder); ++i)
        raw[i] = static_cast<uint64_t>(context.uc_mcontext.gregs[kOrder[i]]);
#elif defined(__i386__)
    static constexpr int kOrder[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP,
                                     REG_EBP, REG_ESI, REG_EDI, REG_EIP};
    auto* raw = static_cast<uint32_t*>(regs.RawData());
    for (size_t i = 0; i < std::size(kOrder); ++i)
        raw[i] = static_cast<uint32_t>(context.uc_mcontext.gregs[kOrder[i]]);
#elif defined(__aarch64__)
    auto* raw = static_cast<uint64_t*>(regs.RawData());
    std::copy(std::begin(context.uc_mcontext.regs), std::end(context.uc_mcontext.regs), raw);
    raw[31] = context.uc_mcontext.sp;
    raw[32] = context.uc_mcontext.pc;
#elif defined(__arm__)
    // r0 to r15 lie in this order in the context, as in the register set.
    auto* raw = static_cast<uint32_t*>(regs.RawData());
    std::memcpy(raw, &context.uc_mcontext.arm_r0, 16 * sizeof(uint32_t));
#else
#error "the register order of this architecture is not known"
#endif
}

std::string Demangled(const std::string& name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (plain == nullptr)
        return name;
    std::string result = plain;
    std::free(plain);
    return result;
}

// In the frame lines' form (BuildIdText's), written into the frame's own
// buffer.
void SetBuildId(std::string& text, const Module& module) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text.resize(module.buildIdSize * 2);
    for (size_t i = 0; i < module.buildIdSize; ++i) {
        text[2 * i] = kDigits[module.buildId[i] >> 4];
        text[2 * i + 1] = kDigits[module.buildId[i] & 0xf];
    }
}

void SetFunction(UnwindState& state, ModuleState& modules, unwindstack::Elf& elf, Frame& frame) {
    auto named = modules.names.find(frame.pc);
    if (named == modules.names.end()) {
        ModuleState::Named found;
        if (elf.GetFunctionName(frame.relativePc, &state.rawName, &found.offset))
            found.function = Demangled(state.rawName);
        else
            found.offset = 0;
        if (modules.names.size() >= kMaxNames)
            modules.names.clear();
        named = modules.names.emplace(frame.pc, std::move(found)).first;
    }
    frame.function.assign(named->second.function);
    frame.offset = named->second.offset;
}

// The modules as they are now, read again once per unwinder and whenever
// the dynamic linker has loaded or unloaded something since.
std::shared_ptr<ModuleState> ModulesNow(UnwindState& state, bool& modulesRead) {
    state.self->Open();
    if (state.current != nullptr && modulesRead &&
        CurrentLoadCount() == state.current->table.Count()) {
        return state.current;
    }
    modulesRead = true;
    state.nowRead = state.now.Read();
    if (state.current != nullptr &&
        (!state.nowRead || state.now.SameModules(state.current->table))) {
        if (state.nowRead)
            std::swap(state.now, state.current->table);  // the same, at the newer count
        return state.current;
    }
    auto fresh = std::make_shared<ModuleState>();
    fresh->table = state.now;
    fresh->maps = std::make_unique<ThreadMaps>();
    fresh->maps->Parse();
    state.current = fresh;
    return fresh;
}

// The modules as they are now, to tell those that changed since `noted` was
// read; nullptr when nothing was loaded or unloaded since, or it cannot be
// told.
const ModuleTable* ChangedModules(UnwindState& state, const ModuleState& noted) {
    const LoadCount count = CurrentLoadCount();
    if (count == noted.table.Count())
        return nullptr;
    if (!state.nowRead || state.now.Count() != count)
        state.nowRead = state.now.Read();
    return state.nowRead ? &state.now : nullptr;
}

// Walks from the registers in state.regs, reading the stack from `stack`.
const std::vector<Frame>& UnwindFrom(UnwindState& state, ModuleState& modules,
                                     unwindstack::Memory& stack, const ModuleTable* now) {
    FrameStore& frames = state.frames;
    unwindstack::Regs& regs = *state.regs;
    frames.Clear();
    state.self->TakeRefused();
    bool adjust = false;   // the innermost pc, and one a signal interrupted, are exact
    bool guessed = false;  // the last frame came from the return address, not unwind tables
    while (frames.Size() < ThreadUnwinder::kMaxFrames) {
        const uint64_t pc = regs.pc();
        const uint64_t sp = regs.sp();
        unwindstack::MapInfo* map = modules.maps->Find(pc);
        unwindstack::Elf* elf = map != nullptr ? map->GetElf(state.self, state.arch) : nullptr;
        const uint64_t relPc = elf != nullptr ? elf->GetRelPc(pc, map) : pc;
        const uint64_t adjustment = adjust && elf != nullptr ? regs.GetPcAdjustment(relPc, elf) : 0;
        Frame& frame = frames.Add();
        frame.pc = pc - adjustment;
        frame.relativePc = relPc - adjustment;
        if (const Module* module = modules.table.Find(pc)) {
            frame.module.assign(modules.table.NameOf(*module));
            SetBuildId(frame.buildId, *module);
            if (now != nullptr && !now->Holds(*module)) {
                frame.moduleChanged = true;
                break;
            }
        }
        if (elf != nullptr)
            SetFunction(state, modules, *elf, frame);

        bool stepped = false;
        bool finished = false;
        bool signalFrame = false;
        if (elf != nullptr) {
            signalFrame = elf->StepIfSignalHandler(relPc, &regs, &stack);
            stepped = signalFrame || elf->Step(relPc - adjustment, &regs, &stack, &finished);
        }
        if (stepped) {
            guessed = false;
        } else if (guessed) {
            // The guess led nowhere: it was no frame, unless it is all there is.
            if (frames.Size() > 2 || modules.maps->Find(frames.Frames()[0].pc) != nullptr)
                frames.DropLast();
            break;
        } else if (regs.SetPcFromReturnAddress(&stack)) {
            guessed = true;  // a call through a bad pointer, say
        } else {
            break;
        }
        if (finished || (regs.pc() == pc && regs.sp() == sp))
            break;
        adjust = !signalFrame;
    }
    if (state.self->TakeRefused())
        frames.Last().readRefused = true;
    return frames.Frames();
}

}  // namespace

ThreadUnwinder::ThreadUnwinder() = default;
ThreadUnwinder::~ThreadUnwinder() = default;

void ThreadUnwinder::NoteModules() {
    UnwindState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    mNoted = ModulesNow(state, mModulesRead);
}

const std::vector<Frame>& ThreadUnwinder::Unwind(const ThreadSnapshot& snapshot) {
    UnwindState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (mNoted == nullptr)
        mNoted = ModulesNow(state, mModulesRead);
    LoadRegisters(*state.regs, *snapshot.context);
    state.snapshotMemory.Reset(&snapshot);
    const std::vector<Frame>& frames =
        UnwindFrom(state, *mNoted, state.snapshotMemory, ChangedModules(state, *mNoted));
    state.snapshotMemory.Reset(nullptr);
    return frames;
}

const std::vector<Frame>& ThreadUnwinder::UnwindSelf() {
    UnwindState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    mNoted = ModulesNow(state, mModulesRead);
    // The frames from here up stay as they are while it unwinds.
    unwindstack::RegsGetLocal(state.regs.get());
    return UnwindFrom(state, *mNoted, *state.self, nullptr);
}

}  // namespace brindle
