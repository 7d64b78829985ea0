#include "monitor/DetachedThread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "ThreadPlacement.h"

namespace cdr {
namespace {

std::atomic<bool> g_failThreadStarts{false};

struct ThreadStart {
    const char* name;
    std::function<void()> body;
};

void* RunThread(void* raw) noexcept {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Placed before it is named, so that a thread bearing the library's name
    // has the library's placement too.
    threadplacement::TakeDefaultPlacement();
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

}  // namespace

int StartMonitorThread(const char* name, std::function<void()> body) {
    if (g_failThreadStarts.load(std::memory_order_relaxed))
        return EAGAIN;
    // Moving a std::function allocates nothing; the record is the one
    // allocation, and its failure is an error like the others.
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{name, std::move(body)});
    if (!start)
        return ENOMEM;
    const int result = threadplacement::CreateDetachedThread(RunThread, start.get());
    if (result == 0)
        start.release();  // the thread owns it now
    return result;
}

void FailThreadStartsForTesting(bool fail) {
    g_failThreadStarts.store(fail, std::memory_order_relaxed);
}

}  // namespace cdr
