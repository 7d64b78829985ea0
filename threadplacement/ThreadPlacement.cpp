#include "ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace threadplacement {
namespace {

// Signals that a fault raises on the faulting thread. Blocked, the kernel
// would end the process at once, without the process's crash handler.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

}  // namespace

int CreateDetachedThread(void* (*body)(void*), void* arg) {
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0)
        return result;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    const sched_param priority{};
    pthread_attr_setschedparam(&attributes, &priority);
    // The new thread starts with the mask of its creator: block what it must
    // not take for the moment of the creation.
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int signal : kFaultSignals)
        sigdelset(&blocked, signal);
    sigset_t creators;
    pthread_sigmask(SIG_SETMASK, &blocked, &creators);
    pthread_t thread;
    result = pthread_create(&thread, &attributes, body, arg);
    pthread_sigmask(SIG_SETMASK, &creators, nullptr);
    pthread_attr_destroy(&attributes);
    return result;
}

// Every CPU when the main thread's cannot be read: the kernel still keeps to
// the process's cpuset.
void TakeDefaultPlacement() {
    cpu_set_t cpus;
    if (sched_getaffinity(getpid(), sizeof cpus, &cpus) != 0) {
        CPU_ZERO(&cpus);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &cpus);
    }
    sched_setaffinity(0, sizeof cpus, &cpus);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 0);
}

}  // namespace threadplacement
