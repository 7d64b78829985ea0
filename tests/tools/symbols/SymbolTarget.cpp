// A module for the symbolisation tests: built with debug information, then
// copied stripped. Its interesting function is hidden, so that a stripped
// copy can name it only through the debug information.

#include <cstdint>

namespace {
volatile int g_sink = 0;
}  // namespace

constexpr int kWorkLine = __LINE__ + 3;  // the line of `g_sink = n;` below

__attribute__((visibility("hidden"), noinline)) int SymbolTargetHiddenWork(int n) {
    g_sink = n;
    return g_sink + 1;
}

extern "C" __attribute__((visibility("default"))) void* SymbolTargetAddress() {
    return reinterpret_cast<void*>(&SymbolTargetHiddenWork);
}

// The line of the first statement of SymbolTargetHiddenWork.
extern "C" __attribute__((visibility("default"))) int SymbolTargetLine() {
    return kWorkLine;
}
