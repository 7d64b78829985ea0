// Host declaration of the part of libunwindstack's Elf that this library
// uses (see Memory.h beside it): an object file as the unwinder reads it.
// Only the library makes and destroys these, so no data member is declared.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_ELF_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_ELF_H

#include <stdint.h>

#include <string>

namespace unwindstack {

class MapInfo;
class Memory;
class Regs;

class Elf {
  public:
    Elf(const Elf&) = delete;
    Elf& operator=(const Elf&) = delete;

    // `pc` as an address of the file's own (load bias included).
    uint64_t GetRelPc(uint64_t pc, const MapInfo* map_info);
    bool GetFunctionName(uint64_t addr, std::string* name, uint64_t* func_offset);
    bool StepIfSignalHandler(uint64_t rel_pc, Regs* regs, Memory* process_memory);
    // One frame up from `rel_pc`; `finished` once there is no caller.
    bool Step(uint64_t rel_pc, Regs* regs, Memory* process_memory, bool* finished);

  private:
    Elf() = default;
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_ELF_H
