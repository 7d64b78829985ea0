#include <brindle.h>

// Placeholder until the service lands.
extern "C" int brindle_init(void) { return 0; }
extern "C" int __brindle_start_ex(const char*, int, void (*)(void*), void*, int) { return -1; }
extern "C" int brindle_end(int) { return -1; }
