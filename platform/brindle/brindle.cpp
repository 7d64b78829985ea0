// The C entry points of the service.

#include <brindle.h>

#include "Service.h"

extern "C" int brindle_init(void) {
    brindle::Service::Instance();
    return 0;
}

extern "C" int __brindle_start_ex(const char* name, int timeout, void (*callback)(void*), void* arg,
                                  int flag) {
    return brindle::Service::Instance().Start(name, timeout, callback, arg, flag);
}

extern "C" int brindle_end(int timerId) {
    return brindle::Service::Instance().End(timerId);
}
