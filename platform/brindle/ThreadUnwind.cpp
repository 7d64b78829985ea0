#include "ThreadUnwind.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#include <unwindstack/Maps.h>
#include <unwindstack/Memory.h>
#include <unwindstack/Regs.h>
#include <unwindstack/Unwinder.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brindle {
namespace {

// Memory as it was when a thread took its snapshot.
//
// The unwinder keeps the memory it is given for the modules it reads from
// memory rather than from a file (the vDSO, where a blocked 32-bit x86 thread
// has its innermost frame), and uses it again for later threads of the dump.
// So the snapshot is held by value, and only stack addresses come from it.
class SnapshotMemory : public unwindstack::Memory {
  public:
    SnapshotMemory(const ThreadSnapshot& snapshot, std::shared_ptr<unwindstack::Memory> live)
        : mSnapshot(snapshot), mLive(std::move(live)) {}

    size_t Read(uint64_t addr, void* dst, size_t size) override {
        const uint64_t windowStart = mSnapshot.stackStart;
        const uint64_t windowEnd = windowStart + mSnapshot.stackSize;
        if (addr >= windowStart && addr < windowEnd) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, windowEnd - addr));
            std::memcpy(dst, mSnapshot.stack + (addr - windowStart), n);
            return n;
        }
        const uint64_t refusedStart = mSnapshot.mappingStart;
        const uint64_t refusedEnd = mSnapshot.mappingEnd;
        if (addr >= refusedStart && addr < refusedEnd)
            return 0;
        if (addr < refusedStart && size > refusedStart - addr)
            size = static_cast<size_t>(refusedStart - addr);
        return mLive->Read(addr, dst, size);
    }

  private:
    const ThreadSnapshot mSnapshot;
    std::shared_ptr<unwindstack::Memory> mLive;
};

// The process's memory read through the calling thread's memory file, which
// a sandbox that refuses process_vm_readv does not refuse; a live snapshot's
// stack is read from it as it is now.
class OwnMemoryFile : public unwindstack::Memory {
  public:
    OwnMemoryFile() : mFd(open("/proc/thread-self/mem", O_RDONLY | O_CLOEXEC)) {}
    ~OwnMemoryFile() override {
        if (mFd >= 0)
            close(mFd);
    }
    size_t Read(uint64_t addr, void* dst, size_t size) override {
        const ssize_t got = mFd < 0 ? -1 : pread64(mFd, dst, size, static_cast<off64_t>(addr));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

  private:
    int mFd;
};

// The GNU build id among the notes of a loaded object's PT_NOTE segment.
std::string BuildIdInNotes(const uint8_t* notes, size_t size) {
    constexpr size_t kAlign = 4;
    auto aligned = [](size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); };
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t nameAt = at + sizeof header;
        const size_t descAt = nameAt + aligned(header.n_namesz);
        const size_t nextAt = descAt + aligned(header.n_descsz);
        if (nextAt > size || nextAt <= at)
            break;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + nameAt, "GNU", 4) == 0) {
            return BuildIdText(notes + descAt, header.n_descsz);
        }
        at = nextAt;
    }
    return {};
}

struct LoadedObject {
    uint64_t start;
    uint64_t end;
    std::string buildId;
};

// Every object the dynamic linker has loaded, with the span of its segments.
// Read from the loaded notes rather than from the unwinder's maps, whose
// build ids lose their last byte when read before the module's ELF is loaded.
std::vector<LoadedObject> LoadedObjects() {
    std::vector<LoadedObject> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            LoadedObject object{UINT64_MAX, 0, {}};
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                const uint64_t start = info->dlpi_addr + header.p_vaddr;
                if (header.p_type == PT_LOAD) {
                    object.start = std::min(object.start, start);
                    object.end = std::max<uint64_t>(object.end, start + header.p_memsz);
                } else if (header.p_type == PT_NOTE && object.buildId.empty()) {
                    object.buildId =
                        BuildIdInNotes(reinterpret_cast<const uint8_t*>(start), header.p_memsz);
                }
            }
            if (object.start < object.end)
                static_cast<std::vector<LoadedObject>*>(out)->push_back(std::move(object));
            return 0;
        },
        &objects);
    return objects;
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

Frame FrameOf(const unwindstack::FrameData& data) {
    Frame frame;
    frame.pc = data.pc;
    frame.relativePc = data.rel_pc;
    frame.module = data.map_name;
    frame.function = Demangled(data.function_name);
    frame.offset = data.function_offset;
    return frame;
}

}  // namespace

ThreadUnwinder::ThreadUnwinder()
    : mMaps(std::make_unique<unwindstack::LocalMaps>()),
      mMapsParsed(mMaps->Parse()),
      mProcessMemory(std::make_shared<OwnMemoryFile>()) {}

ThreadUnwinder::~ThreadUnwinder() = default;

std::vector<Frame> ThreadUnwinder::Unwind(const ThreadSnapshot& snapshot) {
    ucontext_t context = *snapshot.context;
    return UnwindFrom(&context, std::make_shared<SnapshotMemory>(snapshot, mProcessMemory));
}

std::vector<Frame> ThreadUnwinder::UnwindSelf() {
    ucontext_t context;
    if (getcontext(&context) != 0)
        return {};
    // The frames above this one stay as they are while it unwinds.
    return UnwindFrom(&context, mProcessMemory);
}

std::vector<Frame> ThreadUnwinder::UnwindFrom(ucontext_t* context,
                                              std::shared_ptr<unwindstack::Memory> memory) {
    std::vector<Frame> frames;
    if (!mMapsParsed || mProcessMemory == nullptr)
        return frames;
    std::unique_ptr<unwindstack::Regs> regs(
        unwindstack::Regs::CreateFromUcontext(unwindstack::Regs::CurrentArch(), context));
    if (regs == nullptr)
        return frames;
    unwindstack::Unwinder unwinder(kMaxFrames, mMaps.get(), regs.get(), std::move(memory));
    unwinder.Unwind();
    for (const unwindstack::FrameData& data : unwinder.frames()) {
        frames.push_back(FrameOf(data));
        frames.back().buildId = BuildIdAt(data.pc);
    }
    return frames;
}

std::string ThreadUnwinder::BuildIdAt(uint64_t pc) {
    if (mLoadedByEnd.empty()) {
        for (LoadedObject& object : LoadedObjects())
            mLoadedByEnd[object.end] = {object.start, std::move(object.buildId)};
    }
    const auto found = mLoadedByEnd.upper_bound(pc);
    if (found == mLoadedByEnd.end() || pc < found->second.start)
        return {};
    return found->second.buildId;
}

}  // namespace brindle
