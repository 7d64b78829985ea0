#include "TellingFrame.h"

#include <string_view>

#include "TextPieces.h"

namespace wdctool {
namespace {

// File names start with these; versions follow ("libc.so.6", "libstdc++.so.6.0.30").
// The vDSO holds the system call entry of 32-bit x86, under every blocked call.
constexpr std::string_view kInfrastructureModules[] = {
    "libc.so",   "libc-",     "libpthread",     "ld-linux",   "ld-musl",    "ld-android",
    "linker",    "libm.so",   "libdl.so",       "libstdc++",  "libc++",     "libgcc_s",
    "libunwind", "libsupc++", "libwatchdogcdr", "libbrindle", "libtarnlog", "[vdso]",
};

// Templates of the C++ library are compiled into their users, and the
// library's own code is also linked statically into its tests and tools.
constexpr std::string_view kInfrastructureNamespaces[] = {
    "std::", "__gnu_cxx::", "__cxxabiv1::", "cdr::", "tarn::", "brindle::", "logcontract::",
};

}  // namespace

bool IsInfrastructureFrame(const StackFrame& frame) {
    const std::string_view module = BaseName(frame.module);
    for (std::string_view name : kInfrastructureModules) {
        if (StartsWith(module, name))
            return true;
    }
    for (std::string_view space : kInfrastructureNamespaces) {
        if (StartsWith(frame.function, space))
            return true;
    }
    // Nothing known of it, nothing told by it.
    return frame.module.empty() && frame.function.empty();
}

void MarkTellingFrame(std::vector<StackFrame>& frames) {
    bool found = false;
    for (StackFrame& frame : frames) {
        frame.marked = !found && !IsInfrastructureFrame(frame);
        found = found || frame.marked;
    }
}

}  // namespace wdctool
