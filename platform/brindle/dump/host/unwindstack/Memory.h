// Host declaration of the part of libunwindstack's Memory that this library
// uses, written against the ABI that Debian's libbacktrace.so exports (which
// ships the classes but no headers). A device build uses the platform's own
// header of this name instead.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_MEMORY_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_MEMORY_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace unwindstack {

class Memory {
  public:
    Memory() = default;
    virtual ~Memory() = default;

    static std::shared_ptr<Memory> CreateProcessMemory(pid_t pid);
    static std::shared_ptr<Memory> CreateProcessMemoryCached(pid_t pid);

    // The virtual functions in their exported order: the order is the ABI.
    virtual bool ReadString(uint64_t addr, std::string* dst, uint64_t maxRead = UINT64_MAX);
    virtual void Clear();
    virtual size_t Read(uint64_t addr, void* dst, size_t size) = 0;
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_MEMORY_H
