// Host declaration of the part of libunwindstack's MapInfo that this library
// uses (see Memory.h beside it): one line of the maps, with the object file
// in it. Only the library makes and destroys these, so no data member is
// declared.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_MAPINFO_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_MAPINFO_H

#include <memory>

#include <unwindstack/Elf.h>
#include <unwindstack/Memory.h>
#include <unwindstack/Regs.h>

namespace unwindstack {

class MapInfo {
  public:
    MapInfo(const MapInfo&) = delete;
    MapInfo& operator=(const MapInfo&) = delete;

    // The object file of the map, read on first use (from the file, or from
    // `process_memory` when the map has none) and kept with the map; never
    // nullptr, but it may be invalid.
    Elf* GetElf(const std::shared_ptr<Memory>& process_memory, ArchEnum expected_arch);

  private:
    MapInfo() = default;
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_MAPINFO_H
