// Host declaration of libunwindstack's RegsGetLocal (see Memory.h beside
// it): the calling function's registers, for an unwind of the own thread.
// On x86 and x86-64 the library exports the assembly routine that saves
// them.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_REGSGETLOCAL_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_REGSGETLOCAL_H

#include <unwindstack/Regs.h>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the host declaration covers x86 and x86-64 only"
#endif

extern "C" void AsmGetRegs(void* regs);

namespace unwindstack {

// Inline so that the registers are those of its caller, at the call.
inline __attribute__((__always_inline__)) void RegsGetLocal(Regs* regs) {
    AsmGetRegs(regs->RawData());
}

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_REGSGETLOCAL_H
