#include "monitor/DetachedThread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace cdr {
namespace {

std::atomic<bool> g_failThreadStarts{false};

}  // namespace

void StartDetachedThread(std::function<void()> body) {
    if (g_failThreadStarts.load(std::memory_order_relaxed)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused by test hook");
    }
    std::thread(std::move(body)).detach();
}

void FailThreadStartsForTesting(bool fail) {
    g_failThreadStarts.store(fail, std::memory_order_relaxed);
}

}  // namespace cdr
