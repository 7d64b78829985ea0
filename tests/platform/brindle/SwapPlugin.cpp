// A plug-in the unwinder tests load and unload: built twice, as two
// libraries whose entry points differ in name, to be mapped in turn at the
// address the link asks for.

extern "C" __attribute__((noinline, visibility("default"))) void SWAP_PLUGIN_ENTRY(void (*park)()) {
    park();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}
