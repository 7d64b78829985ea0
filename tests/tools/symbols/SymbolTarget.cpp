// A module for the symbolisation tests: built with debug information, then
// copied stripped. Its interesting functions are hidden, so that a stripped
// copy can name them only through the debug information. Built twice, the
// second time with SYMBOL_TARGET_OTHER_BUILD: the same code under another
// build id.

#include <cstdint>

namespace {
volatile int g_sink = 0;
void* g_inlinedPc = nullptr;
}  // namespace

constexpr int kWorkLine = __LINE__ + 3;  // the line of `g_sink = n;` below

__attribute__((visibility("hidden"), noinline)) int SymbolTargetHiddenWork(int n) {
    g_sink = n;
    return g_sink + 1;
}

// Records the address its call returns to: inside the inlined function below.
__attribute__((visibility("hidden"), noinline)) void SymbolTargetRecordReturn() {
    g_inlinedPc = __builtin_return_address(0);
    g_sink = 1;
}

constexpr int kRecordCallLine = __LINE__ + 2;  // the call below
__attribute__((always_inline)) inline void SymbolTargetInlined() {
    SymbolTargetRecordReturn();
}

constexpr int kInlinedCallLine = __LINE__ + 2;  // the call below
__attribute__((visibility("hidden"), noinline)) void SymbolTargetOuter() {
    SymbolTargetInlined();
    g_sink = 2;
}

extern "C" __attribute__((visibility("default"))) void* SymbolTargetAddress() {
    return reinterpret_cast<void*>(&SymbolTargetHiddenWork);
}

// The line of the first statement of SymbolTargetHiddenWork.
extern "C" __attribute__((visibility("default"))) int SymbolTargetLine() {
    return kWorkLine;
}

// A return address inside SymbolTargetInlined, inlined into SymbolTargetOuter;
// `lines` gets the line of the call made there and that of the inlined call.
extern "C" __attribute__((visibility("default"))) void* SymbolTargetInlinedReturn(int lines[2]) {
    SymbolTargetOuter();
    lines[0] = kRecordCallLine;
    lines[1] = kInlinedCallLine;
    return g_inlinedPc;
}

#ifdef SYMBOL_TARGET_OTHER_BUILD
extern "C" __attribute__((visibility("default"))) int SymbolTargetOtherBuild() {
    return 1;
}
#endif
