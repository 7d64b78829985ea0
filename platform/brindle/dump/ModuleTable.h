// The executable mappings of the process at one moment, each with what
// identifies the module in it: its file (device, inode, offset) and the GNU
// build id of the object the dynamic linker loaded there.
//
// The dynamic linker counts its loads and unloads; while the count stands, no
// object was mapped or unmapped by dlopen() or dlclose(), and a table read at
// that count still holds.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_MODULETABLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_MODULETABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "OwnMaps.h"

namespace brindle {

struct LoadCount {
    unsigned long long adds = 0;
    unsigned long long subs = 0;

    bool operator==(const LoadCount& other) const {
        return adds == other.adds && subs == other.subs;
    }
    bool operator!=(const LoadCount& other) const { return !(*this == other); }
};

LoadCount CurrentLoadCount();

struct Module {
    static constexpr size_t kMaxBuildId = 32;

    uint64_t start = 0;
    uint64_t end = 0;  // one past the last byte
    uint64_t offset = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    size_t nameAt = 0;
    size_t nameSize = 0;
    size_t buildIdSize = 0;
    uint8_t buildId[kMaxBuildId] = {};

    // The same file at the same place.
    bool SameAs(const Module& other) const {
        return start == other.start && end == other.end && offset == other.offset &&
               device == other.device && inode == other.inode;
    }
};

// Reading a table again reuses its buffers: once they have grown to the
// process's maps, a read takes nothing from the heap.
class ModuleTable {
  public:
    // Reads the maps and the loaded objects' build ids, at one load
    // count; false when the maps cannot be read (the table is empty then).
    bool Read();

    LoadCount Count() const { return mCount; }
    // The module `pc` is in; nullptr when none.
    const Module* Find(uint64_t pc) const;
    std::string_view NameOf(const Module& module) const {
        return std::string_view(mNames).substr(module.nameAt, module.nameSize);
    }
    // Whether this table has `module` (of any table) as it was.
    bool Holds(const Module& module) const;
    bool SameModules(const ModuleTable& other) const;

  private:
    bool ReadMaps();
    void Add(const MapsLine& line);  // an executable mapping
    void AttachBuildIds();

    LoadCount mCount;
    std::vector<Module> mModules;  // in address order
    std::string mNames;
    std::vector<char> mText;  // the maps as last read
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_MODULETABLE_H
