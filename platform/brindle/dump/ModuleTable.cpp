/*
 * Builds a table of the process's executable mappings from its maps text, then gives each one the
 * build id of the loaded object whose address span holds its start. Read() takes the dynamic
 * linker's load count before and after both steps and starts over when the two differ. Lookups are
 * binary searches, which rely on Add() appending the mappings in the ascending order the maps list
 * them.
 */
#include "ModuleTable.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace brindle {
namespace {

// Tables read while objects are being loaded are read again, a few times.
constexpr int kReadAttempts = 4;

// The GNU build id among the notes of a loaded object's PT_NOTE segment;
// its size, 0 when there is none (or it is longer than a module keeps).
size_t BuildIdInNotes(const uint8_t* notes, size_t size, uint8_t* out) {
    constexpr size_t kAlign = 4;
    // Rounds up to a multiple of 4: a size of 5 takes 8 bytes, a size of 4 stays 4.
    auto aligned = [](size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); };
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t nameAt = at + sizeof header;
        const size_t descAt = nameAt + aligned(header.n_namesz);
        const size_t nextAt = descAt + aligned(header.n_descsz);
        // A note that claims to run past the segment ends the search, as does one that would not
        // move it forward.
        if (nextAt > size || nextAt <= at)
            break;
        // The name size of 4 counts the closing NUL, which the comparison covers too.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + nameAt, "GNU", 4) == 0) {
            if (header.n_descsz > Module::kMaxBuildId)
                return 0;
            std::memcpy(out, notes + descAt, header.n_descsz);
            return header.n_descsz;
        }
        at = nextAt;
    }
    return 0;
}

}  // namespace

LoadCount CurrentLoadCount() {
    LoadCount count;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* out) {
            // `size` says how much of the struct the C library filled in; if the counters lie
            // beyond it, both stay 0.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<LoadCount*>(out) = {info->dlpi_adds, info->dlpi_subs};
            return 1;  // the counts are the same in every object's entry
        },
        &count);
    return count;
}

bool ModuleTable::Read() {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        mCount = CurrentLoadCount();
        if (!ReadMaps())
            return false;
        AttachBuildIds();
        // After the last attempt the table is kept even if the counts differ; mCount is then the
        // older one, so a later comparison with the current count shows the change.
        if (CurrentLoadCount() == mCount)
            break;
    }
    return true;
}

bool ModuleTable::ReadMaps() {
    mModules.clear();
    mNames.clear();
    const std::optional<std::string_view> text = ReadOwnMaps(mText);
    if (!text)
        return false;
    ForEachMapsLine(*text, [this](const MapsLine& line) {
        if (line.executable)
            Add(line);
    });
    return true;
}

void ModuleTable::Add(const MapsLine& line) {
    Module module;
    module.start = line.start;
    module.end = line.end;
    module.offset = line.offset;
    module.device = line.device;
    module.inode = line.inode;
    // The name is kept as an offset because mNames may move as it grows, and line.name points into
    // mText, which the next read overwrites.
    module.nameAt = mNames.size();
    module.nameSize = line.name.size();
    mNames.append(line.name);
    mModules.push_back(module);
}

void ModuleTable::AttachBuildIds() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* self) {
            auto& modules = static_cast<ModuleTable*>(self)->mModules;
            // Starts as an empty span, so an object without PT_LOAD segments matches no module.
            uint64_t low = UINT64_MAX;
            uint64_t high = 0;
            uint8_t buildId[Module::kMaxBuildId];
            size_t buildIdSize = 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                const uint64_t start = info->dlpi_addr + header.p_vaddr;
                if (header.p_type == PT_LOAD) {
                    low = std::min(low, start);
                    high = std::max<uint64_t>(high, start + header.p_memsz);
                } else if (header.p_type == PT_NOTE && buildIdSize == 0) {
                    buildIdSize = BuildIdInNotes(reinterpret_cast<const uint8_t*>(start),
                                                 header.p_memsz, buildId);
                }
            }
            for (Module& module : modules) {
                if (module.start >= low && module.start < high) {
                    std::memcpy(module.buildId, buildId, buildIdSize);
                    module.buildIdSize = buildIdSize;
                }
            }
            return 0;
        },
        this);
}

const Module* ModuleTable::Find(uint64_t pc) const {
    // Finds the first module that ends after `pc`. With modules [10, 20) and [30, 40), 20 gives
    // the second, and the start check below then rejects it.
    const auto after = std::upper_bound(
        mModules.begin(), mModules.end(), pc,
        [](uint64_t address, const Module& module) { return address < module.end; });
    if (after == mModules.end() || pc < after->start)
        return nullptr;
    return &*after;
}

bool ModuleTable::Holds(const Module& module) const {
    const Module* found = Find(module.start);
    return found != nullptr && found->SameAs(module);
}

bool ModuleTable::SameModules(const ModuleTable& other) const {
    // SameAs() leaves out names and build ids, so only places and files count here.
    return std::equal(mModules.begin(), mModules.end(), other.mModules.begin(),
                      other.mModules.end(),
                      [](const Module& a, const Module& b) { return a.SameAs(b); });
}

}  // namespace brindle
