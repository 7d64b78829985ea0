// Host declaration of the part of libunwindstack's Unwinder that this library
// uses (see Memory.h beside it). The unwinder is constructed here, so every
// member is declared, in the exported class's order and with its initial
// value; the tests unwind known stacks through it, which is what would break
// first if the layout were wrong.

#ifndef WATCHDOGCDR_HOST_UNWINDSTACK_UNWINDER_H
#define WATCHDOGCDR_HOST_UNWINDSTACK_UNWINDER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <unwindstack/Maps.h>
#include <unwindstack/Memory.h>
#include <unwindstack/Regs.h>

namespace unwindstack {

struct FrameData {
    size_t num;
    uint64_t rel_pc;
    uint64_t pc;
    uint64_t sp;
    std::string function_name;
    uint64_t function_offset = 0;
    std::string map_name;
    uint64_t map_elf_start_offset = 0;
    uint64_t map_exact_offset = 0;
    uint64_t map_start = 0;
    uint64_t map_end = 0;
    uint64_t map_load_bias = 0;
    int map_flags = 0;
};

class Unwinder {
  public:
    Unwinder(size_t max_frames, Maps* maps, Regs* regs, std::shared_ptr<Memory> process_memory)
        : max_frames_(max_frames), maps_(maps), regs_(regs), process_memory_(process_memory) {
        frames_.reserve(max_frames);
    }
    virtual ~Unwinder() = default;
    Unwinder(const Unwinder&) = delete;
    Unwinder& operator=(const Unwinder&) = delete;

    void Unwind(const std::vector<std::string>* initial_map_names_to_skip = nullptr,
                const std::vector<std::string>* map_suffixes_to_ignore = nullptr);
    const std::vector<FrameData>& frames() { return frames_; }

  protected:  // unused here, but part of the layout
    struct ErrorData {
        uint8_t code = 0;
        uint64_t address = 0;
    };

    size_t max_frames_;
    Maps* maps_;
    Regs* regs_;
    std::vector<FrameData> frames_;
    std::shared_ptr<Memory> process_memory_;
    void* jit_debug_ = nullptr;
    void* dex_files_ = nullptr;
    bool resolve_names_ = true;
    bool embedded_soname_ = true;
    bool display_build_id_ = false;
    bool elf_from_memory_not_file_ = false;
    ErrorData last_error_;
};

}  // namespace unwindstack

#endif  // WATCHDOGCDR_HOST_UNWINDSTACK_UNWINDER_H
