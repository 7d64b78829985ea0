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

// Templates of the C++ library are compiled into their users, and this
// project's own code is also linked statically into its tests and tools:
// known by their namespace wherever they were compiled.
constexpr std::string_view kInfrastructureNamespaces[] = {
    "std::", "__gnu_cxx::", "__cxxabiv1::", "cdr::", "tarn::", "brindle::", "logcontract::",
};

// The qualified name of a demangled function, without the return type that
// a template's name starts with ("void std::this_thread::sleep_for<...>(...)")
// and without its parameters. Brackets nest; "(anonymous namespace)" and an
// operator's own symbols are part of the name.
std::string_view QualifiedName(std::string_view function) {
    constexpr std::string_view kAnonymous = "(anonymous namespace)", kOperator = "operator";
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < function.size(); ++i) {
        if (function.compare(i, kAnonymous.size(), kAnonymous) == 0) {
            i += kAnonymous.size() - 1;
            continue;
        }
        if (depth == 0 && function.compare(i, kOperator.size(), kOperator) == 0)
            return function.substr(start);
        const char c = function[i];
        if (c == '<' || c == '{') {
            ++depth;
        } else if (c == '>' || c == '}') {
            --depth;
        } else if (depth == 0 && c == '(') {
            return function.substr(start, i - start);
        } else if (depth == 0 && c == ' ') {
            start = i + 1;
        }
    }
    return function.substr(start);
}

}  // namespace

bool IsInfrastructureFrame(const StackFrame& frame) {
    const std::string_view module = BaseName(frame.module);
    for (std::string_view name : kInfrastructureModules) {
        if (StartsWith(module, name))
            return true;
    }
    const std::string_view name = QualifiedName(frame.function);
    for (std::string_view space : kInfrastructureNamespaces) {
        if (StartsWith(name, space))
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
