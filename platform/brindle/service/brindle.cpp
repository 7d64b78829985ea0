// The C entry points of the service.

#include <brindle.h>

#include <cerrno>

#include "Service.h"

extern "C" int brindle_init(void) {
    return brindle::Service::Instance().Init() ? 0 : -EAGAIN;
}

extern "C" int __brindle_start_ex(const char* name, int timeout, void (*callback)(void*), void* arg,
                                  int flag) {
    return brindle::Service::Instance().Start(name, timeout, callback, arg, flag);
}

extern "C" int brindle_end(int timerId) {
    return brindle::Service::Instance().End(timerId);
}

extern "C" int brindle_sample_thread(pid_t tid, const char* label) {
    return brindle::Service::Instance().QueueSample(tid, label);
}
