// Host declaration of the part of libunwindstack's Maps that this library
// uses (see Memory.h beside it): the maps of a process, parsed from the file
// GetMapsFile() names.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace unwindstack {

class MapInfo;

class Maps {
  public:
    Maps() = default;
    virtual ~Maps();
    Maps(const Maps&) = delete;
    Maps& operator=(const Maps&) = delete;

    // The map `pc` is in; nullptr when none.
    MapInfo* Find(uint64_t pc);
    virtual bool Parse();
    virtual const std::string GetMapsFile() const;

  protected:
    // The library's std::vector<std::unique_ptr<MapInfo>>: three pointers,
    // all null while it is empty. Only the library's code fills and empties
    // it, so MapInfo can stay incomplete here.
    void* maps_[3] = {};
};
static_assert(sizeof(std::vector<void*>) == 3 * sizeof(void*), "a vector is three pointers");

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H
