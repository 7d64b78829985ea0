#include "monitor/DetachedThread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace cdr {
namespace {

std::atomic<bool> g_failThreadStarts{false};

// Signals that a fault raises on the faulting thread. Blocked, the kernel
// would end the process at once, without the process's crash handler.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

struct ThreadStart {
    const char* name;
    std::function<void()> body;
};

// The process's CPUs and the default nice value: the creation attributes
// set the policy, but the nice value and the CPUs come from the creator.
// The process's CPUs are those of its main thread, which taskset or a
// service manager set for the whole process; every CPU when they cannot be
// read (the kernel still keeps to its cpuset). Going back to nice 0 may need
// a privilege the process lacks, which is fine.
void TakeDefaultPlacement() {
    cpu_set_t cpus;
    if (sched_getaffinity(getpid(), sizeof cpus, &cpus) != 0) {
        CPU_ZERO(&cpus);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &cpus);
    }
    sched_setaffinity(0, sizeof cpus, &cpus);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
}

void* RunThread(void* raw) noexcept {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Placed before it is named, so that a thread bearing the library's name
    // has the library's placement too.
    TakeDefaultPlacement();
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

}  // namespace

void StartDetachedThread(const char* name, std::function<void()> body) {
    if (g_failThreadStarts.load(std::memory_order_relaxed)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused by test hook");
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "cannot start a thread");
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
    sigset_t callers;
    pthread_sigmask(SIG_SETMASK, &blocked, &callers);
    pthread_t thread;
    result = pthread_create(&thread, &attributes, RunThread, start.get());
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "cannot start a thread");
    start.release();  // the thread owns it now
}

void FailThreadStartsForTesting(bool fail) {
    g_failThreadStarts.store(fail, std::memory_order_relaxed);
}

}  // namespace cdr
