#include "monitor/ThreadId.h"

#include <pthread.h>
#include <unistd.h>

namespace cdr {
namespace {

// 0 until the thread first asks. gettid() is a system call, and every watch
// point needs the id, so each thread keeps its own.
thread_local int32_t t_threadId = 0;

// The child of fork() runs on a copy of the forking thread, with a new id.
void ForgetThreadIdInChild() {
    t_threadId = 0;
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

int32_t CurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = static_cast<int32_t>(gettid());
    return t_threadId;
}

}  // namespace cdr
