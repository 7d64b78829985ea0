// Reads of this process's memory through the mem file of /proc.
//
// The platform's process memory reads with process_vm_readv(), which a
// sandbox's system-call filter may refuse, trap or kill the process on; a
// pread() of the mem file is a file read, and like that call it fails on
// an unmapped page instead of faulting, so memory unmapped while the service
// reads is no danger.
//
// A plain class, without virtual functions: the dump uses it where a
// sanitizer's check of a virtual object's type would need a file descriptor
// the host may have none of (SelfMemory.h gives the unwinder its interface).

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORYFILE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORYFILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace brindle {

class SelfMemoryFile {
  public:
    SelfMemoryFile() = default;
    ~SelfMemoryFile();  // closes the file if it is still this process's own
    SelfMemoryFile(const SelfMemoryFile&) = delete;
    SelfMemoryFile& operator=(const SelfMemoryFile&) = delete;

    // Opens the file unless this process has it open already (a child after
    // fork() has its parent's, and a host may have closed it); false when it
    // cannot be opened.
    bool Open();

    // Fewer bytes than asked where the memory ends (an unmapped page) or the
    // read is refused.
    size_t Read(uint64_t addr, void* dst, size_t size);

    // Whether a read was refused (not merely stopped by an unmapped page)
    // since the last call.
    bool TakeRefused();

  private:
    // Whether mFd is still the file this process opened.
    bool StillOurs() const;

    int mFd = -1;
    pid_t mPid = 0;
    dev_t mDevice = 0;
    ino_t mInode = 0;
    bool mRefused = false;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_SELFMEMORYFILE_H
