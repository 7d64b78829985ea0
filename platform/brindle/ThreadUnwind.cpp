#include "ThreadUnwind.h"

#include <backtrace/Backtrace.h>
#include <backtrace/BacktraceMap.h>
#include <unistd.h>

#include <memory>

namespace brindle {

std::vector<Frame> UnwindThread(BacktraceMap& map, pid_t tid, ucontext_t* context,
                                size_t maxFrames) {
    std::vector<Frame> frames;
    std::unique_ptr<Backtrace> backtrace(Backtrace::Create(getpid(), tid, &map));
    if (!backtrace)
        return frames;
    // With a context, libbacktrace unwinds from it and sends no signal of its
    // own. A failing unwind may still have found the first frames: keep them.
    backtrace->Unwind(0, context);
    for (const backtrace_frame_data_t& data : *backtrace) {
        if (frames.size() == maxFrames)
            break;
        frames.push_back({data.pc, data.rel_pc, data.map.name, data.func_name, data.func_offset});
    }
    return frames;
}

}  // namespace brindle
