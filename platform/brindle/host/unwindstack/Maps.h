// Host declaration of the part of libunwindstack's Maps that this library
// uses (see Memory.h beside it): the maps of the calling process, parsed from
// /proc/self/maps.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H

#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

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

// The destructors are the library's (reached through the exported vtables),
// which also keeps MapInfo incomplete here.
class RemoteMaps : public Maps {
  public:
    explicit RemoteMaps(pid_t pid) : pid_(pid) {}
    ~RemoteMaps() override;
    const std::string GetMapsFile() const override;

  private:
    pid_t pid_;
};

class LocalMaps : public RemoteMaps {
  public:
    LocalMaps() : RemoteMaps(getpid()) {}
    ~LocalMaps() override;
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_MAPS_H
