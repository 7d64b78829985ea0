// Host declaration of the part of libunwindstack's Regs that this library
// uses (see Memory.h beside it). Register sets are only made by the library's
// factories, so no data member is declared; they are used through the
// virtual functions, whose order is the exported vtable's.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H

#include <stdint.h>

namespace unwindstack {

enum ArchEnum : uint8_t;

class Elf;
class Memory;

class Regs {
  public:
    virtual ~Regs() = default;

    // The virtual functions in their exported order, up to the last one used
    // here: the order is the ABI.
    virtual ArchEnum Arch() = 0;
    virtual bool Is32Bit() = 0;
    // The registers in the architecture's DWARF order, each of its word size.
    virtual void* RawData() = 0;
    virtual uint64_t pc() = 0;
    virtual uint64_t sp() = 0;
    virtual void set_pc(uint64_t pc) = 0;
    virtual void set_sp(uint64_t sp) = 0;
    virtual uint64_t GetPcAdjustment(uint64_t rel_pc, Elf* elf) = 0;
    virtual bool StepIfSignalHandler(uint64_t elf_offset, Elf* elf, Memory* process_memory) = 0;
    virtual bool SetPcFromReturnAddress(Memory* process_memory) = 0;

    static ArchEnum CurrentArch();
    // A register set of `arch` read from a ucontext_t; the caller owns it.
    static Regs* CreateFromUcontext(ArchEnum arch, void* ucontext);
    // An empty register set of this architecture; the caller owns it.
    static Regs* CreateFromLocal();
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H
