// The process's own memory as the unwinder reads it (SelfMemoryFile.h): the
// file is opened once per process and kept open.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORY_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORY_H

#include <unwindstack/Memory.h>

#include <cstddef>
#include <cstdint>

#include "SelfMemoryFile.h"

namespace brindle {

class SelfMemory : public unwindstack::Memory {
  public:
    bool Open() { return mFile.Open(); }
    size_t Read(uint64_t addr, void* dst, size_t size) override {
        return mFile.Read(addr, dst, size);
    }
    bool TakeRefused() { return mFile.TakeRefused(); }

  private:
    SelfMemoryFile mFile;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORY_H
