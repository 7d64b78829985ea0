// Host declaration of the part of libunwindstack's Regs that this library
// uses (see Memory.h beside it). Register sets are only made by the library's
// factories and destroyed through the virtual destructor, which comes first
// in the exported class; nothing else of the class is touched.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H

#include <stdint.h>

namespace unwindstack {

enum ArchEnum : uint8_t;

class Regs {
  public:
    virtual ~Regs() = default;

    static ArchEnum CurrentArch();
    // A register set of `arch` read from a ucontext_t; the caller owns it.
    static Regs* CreateFromUcontext(ArchEnum arch, void* ucontext);
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_REGS_H
